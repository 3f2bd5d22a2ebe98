#!/usr/bin/env bash
# install.sh as users run it, in a root with nothing but busybox (its sh, wget, tar and sha256sum): fetched from
# the local service (plain HTTP on loopback), which fills in its own release folder. Also: a checksum mismatch,
# a VERSION that is no version, an unsupported platform and no downloader each end with one line and status 1, with nothing installed.
source "$(dirname "$0")/lib.sh"
require_root_and_release
require_tool unshare
[[ -x /bin/busybox ]] || fail "busybox is missing (scripts/bootstrap --release installs busybox-static)"

start_service url --port 0 --release-dir "$proofs/current"
mkdir -p "$work/spoiled"
cp "$proofs/current"/* "$work/spoiled/"
sed -i 's/^[0-9a-f]/0/' "$work/spoiled/checksums.txt"
start_service spoiled_url --port 0 --release-dir "$work/spoiled"
# A hostile bucket whose VERSION would steer the download path and the shell if it were used as it stands.
mkdir -p "$work/hostile"
cp "$proofs/current"/* "$work/hostile/"
printf '%s\n' '../../x$(id)' >"$work/hostile/VERSION"
start_service hostile_url --port 0 --release-dir "$work/hostile"

# install ROOT URL [NAME=VALUE...]: runs the installer served at URL in ROOT the way the README says.
install_in() {
  local root=$1 from=$2
  shift 2
  in_root "$root" / "$@" -- sh -c "wget -q -O - $from/install.sh | sh"
}

root=$work/root
new_root "$root"
mkdir -p "$root/usr/local/bin"
out=$(install_in "$root" "$url" 2>&1) || fail "install failed: $out"
expect_eq "install" "$out" "vorn 0.10.0 installed to /usr/local/bin/vorn
/usr/local/bin is not on your PATH; add it, for example: export PATH=\"/usr/local/bin:\$PATH\""
expect_eq "installed" "$(in_root "$root" / -- /usr/local/bin/vorn --version)" "vorn version 0.10.0"
expect_eq "mode" "$(stat -c %a "$root/usr/local/bin/vorn")" 755

out=$(install_in "$root" "$url" VORN_INSTALL_DIR=/opt/tools 2>&1) || fail "install to VORN_INSTALL_DIR failed: $out"
expect_in "VORN_INSTALL_DIR" "$out" "vorn 0.10.0 installed to /opt/tools/vorn"
[[ -x $root/opt/tools/vorn ]] || fail "nothing in VORN_INSTALL_DIR"
echo "ok: installed with busybox sh and wget"

# refused ROOT URL WANT: the installer fails with the one line WANT and installs nothing.
refused() {
  local root=$1 from=$2 want=$3 status=0
  out=$(install_in "$root" "$from" VORN_INSTALL_DIR=/target 2>&1) || status=$?
  expect_eq "refusal status ($want)" "$status" 1
  expect_eq "refusal" "$out" "$want"
  [[ ! -e $root/target/vorn ]] || fail "installed despite: $want"
  [[ -z $(ls "$root/tmp") ]] || fail "left files in /tmp: $(ls "$root/tmp")"
}

refused "$root" "$spoiled_url" "vorn install: checksum mismatch for vorn_linux_amd64.tar.gz; nothing installed"
refused "$root" "$hostile_url" \
  "vorn install: the release folder names no valid version (VERSION holds \"../../x\$(id)\")"

# A 32-bit machine, as uname reports it under that personality.
root=$work/root-i686
new_root "$root"
in_root_launcher=(setarch i686)
refused "$root" "$url" "vorn install: unsupported platform Linux/i686: releases exist for linux and darwin on amd64 and arm64"
in_root_launcher=()

# No downloader: busybox's sh always finds its own wget applet, so this runs under dash with a PATH of only the
# other tools the installer uses.
mkdir "$work/tools"
for tool in uname mktemp rm mkdir tr cat; do ln -s "$(command -v "$tool")" "$work/tools/$tool"; done
curl -fsS -o "$work/install.sh" "$url/install.sh"
status=0
out=$(env -i PATH="$work/tools" TMPDIR="$work" VORN_INSTALL_DIR="$work/target" /bin/dash "$work/install.sh" 2>&1) ||
  status=$?
expect_eq "no downloader: status" "$status" 1
expect_eq "no downloader" "$out" "vorn install: neither curl nor wget is installed; install one of them and run this again"
[[ ! -e $work/target ]] || fail "no downloader: created the install folder"
echo "ok: refusals"
