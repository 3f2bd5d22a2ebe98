#!/usr/bin/env bash
# The Debian package: control fields, installed with dpkg into a scratch root, the completion scripts where
# bash-completion, zsh and fish look for them, `vorn upgrade` leaving the packaged executable to the package
# manager even with a newer release published, and removal.
source "$(dirname "$0")/lib.sh"
require_root_and_release
own_network
for tool in dpkg dpkg-deb pkg-config zsh fish openssl unshare; do require_tool "$tool"; done
deb=$proofs/current/vorn_0.10.0_amd64.deb
[[ -f $deb ]] || fail "the release folder has no $deb"

expect_eq "control" "$(dpkg-deb -f "$deb" Package Version Architecture Section)" "Package: vorn
Version: 0.10.0
Architecture: amd64
Section: utils"
expect_eq "no dependencies" "$(dpkg-deb -f "$deb" Depends Pre-Depends)" ""

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
dpkg --root="$root" --force-script-chrootless -i "$deb" >/dev/null || fail "dpkg -i failed"
expect_eq "installed" "$(dpkg --root="$root" -s vorn | sed -n 's/^Status: //p')" "install ok installed"
expect_in "/usr/bin/vorn" "$(file -b "$root/usr/bin/vorn")" "statically linked"
expect_eq "/usr/bin/vorn mode" "$(stat -c %a "$root/usr/bin/vorn")" 755

bash_dir=$(pkg-config --variable=completionsdir bash-completion) || fail "no bash-completion (scripts/bootstrap --release)"
zsh_dir=$(zsh -fc 'print -l $fpath' | grep -x '/usr/share/zsh/vendor-completions') ||
  fail "zsh does not search /usr/share/zsh/vendor-completions"
fish_dir=$(fish -c 'printf "%s\n" $fish_complete_path' | grep -x '/usr/share/fish/vendor_completions.d') ||
  fail "fish does not search /usr/share/fish/vendor_completions.d"
for file in "$bash_dir/vorn" "$zsh_dir/_vorn" "$fish_dir/vorn.fish"; do
  [[ -s $root$file ]] || fail "no completion script at $file"
done
expect_in "bash completion" "$(cat "$root$bash_dir/vorn")" "complete"
expect_in "zsh completion" "$(head -n 1 "$root$zsh_dir/_vorn")" "#compdef vorn"
expect_in "fish completion" "$(cat "$root$fish_dir/vorn.fish")" "complete -c 'vorn'"
echo "ok: installed with its completions"

# A newer release published where the package's executable upgrades from: it still refuses.
make_tls "$work/tls"
start_service url --port "$proof_bucket_port" --tls-cert "$work/tls/server.pem" --tls-key "$work/tls/server.key" \
  --release-dir "$proofs/next"
new_root "$root"
trust "$work/tls/ca.pem" "$root" debian
cp "$root/usr/bin/vorn" "$work/packaged"
status=0
out=$(in_root "$root" / -- /usr/bin/vorn upgrade 2>&1) || status=$?
expect_eq "upgrade status" "$status" 1
expect_eq "upgrade" "$out" "cannot upgrade: /usr/bin/vorn belongs to a system package; upgrade it with the system package manager"
cmp -s "$work/packaged" "$root/usr/bin/vorn" || fail "the packaged executable was changed"
expect_eq "upgrade --check still works" "$(in_root "$root" / -- /usr/bin/vorn upgrade --check 2>&1)" "latest: 0.11.0"
echo "ok: upgrade left to the package manager"

dpkg --root="$root" -r vorn >/dev/null || fail "dpkg -r failed"
for file in /usr/bin/vorn /usr/bin/.vorn-package "$bash_dir/vorn" "$zsh_dir/_vorn" "$fish_dir/vorn.fish"; do
  [[ ! -e $root$file ]] || fail "$file is still there after removal"
done
echo "ok: removed"
