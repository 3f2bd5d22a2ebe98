#!/usr/bin/env bash
# install.sh against release folders it must not trust, served by the local service: it installs only a regular,
# non-empty vorn that reports the folder's version, prints nothing of the folder but printable text, and writes
# through a temporary file that mktemp made (a name planted in the install folder is never written through).
# Needs neither root nor a release build: the folders hold a small script in place of vorn.
source "$(dirname "$0")/lib.sh"
require_tool unshare

case $(uname -m) in
  x86_64) archive=vorn_linux_amd64.tar.gz ;;
  aarch64) archive=vorn_linux_arm64.tar.gz ;;
  *) skip "no release archive for $(uname -m)" ;;
esac

# release NAME VERSION MAKE-MEMBER: a release folder $work/NAME whose archive holds the member vorn that the shell
# text MAKE-MEMBER creates in the current folder.
release() {
  local folder=$work/$1
  mkdir -p "$folder/content"
  printf '%s\n' "$2" >"$folder/VERSION"
  (cd "$folder/content" && eval "$3" && tar -czf "../$archive" vorn)
  (cd "$folder" && sha256sum "$archive" >checksums.txt)
  start_service "url_$1" --port 0 --release-dir "$folder"
}
release good 0.10.0 'printf "#!/bin/sh\necho \"vorn version 0.10.0\"\n" >vorn && chmod 0755 vorn'
release link 0.10.0 'ln -s /bin/sh vorn'
release empty 0.10.0 ': >vorn && chmod 0755 vorn'
release other_version 0.10.0 'printf "#!/bin/sh\necho \"vorn version 0.9.0\"\n" >vorn && chmod 0755 vorn'
release escapes "$(printf '0.10.0\033]0;pwned\007\033[2J\r\302\233')" 'printf x >vorn'

# install URL DIR [LAUNCHER...]: runs the installer served at URL into DIR; its output is in $out, its status in
# $status.
install() {
  local from=$1 dir=$2
  shift 2
  curl -fsS -o "$work/install.sh" "$from/install.sh"
  status=0
  out=$("$@" env VORN_INSTALL_DIR="$dir" TMPDIR="$work" dash "$work/install.sh" 2>&1) || status=$?
}

# refused NAME WANT: installing from release NAME fails with the one line WANT and leaves the folder empty.
refused() {
  local url_var=url_$1
  install "${!url_var}" "$work/target-$1"
  expect_eq "$1: status" "$status" 1
  expect_eq "$1: output" "$out" "$2"
  expect_eq "$1: install folder" "$(ls -A "$work/target-$1" 2>/dev/null)" ""
}

install "$url_good" "$work/bin"
expect_eq "good: status" "$status" 0
expect_in "good: output" "$out" "vorn 0.10.0 installed to $work/bin/vorn"
expect_eq "good: install folder" "$(ls -A "$work/bin")" "vorn"
echo "ok: installed"

refused link "vorn install: $archive holds no vorn executable"
refused empty "vorn install: $archive holds no vorn executable"
refused other_version "vorn install: the vorn in $archive does not report version 0.10.0; nothing installed"
refused escapes 'vorn install: the release folder names no valid version (VERSION holds "0.10.0]0;pwned[2J")'
echo "ok: refusals"

# The installer as process 1 of a fresh PID namespace knows its own process number in advance, and so would
# anyone sharing the install folder: a link planted under a name derived from it must not be written through.
mkdir "$work/shared"
printf 'victim\n' >"$work/victim"
for pid in 1 2 3; do ln -s "$work/victim" "$work/shared/.vorn-install.$pid"; done
if [[ $(id -u) -eq 0 ]]; then in_pid_namespace=(unshare --pid --fork); else
  in_pid_namespace=(unshare --user --map-root-user --pid --fork)
fi
install "$url_good" "$work/shared" "${in_pid_namespace[@]}"
expect_eq "planted link: status ($out)" "$status" 0
expect_eq "planted link: victim" "$(cat "$work/victim")" "victim"
[[ -f $work/shared/vorn && ! -L $work/shared/vorn ]] || fail "planted link: no vorn installed"
echo "ok: temporary file"
