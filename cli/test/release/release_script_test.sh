#!/usr/bin/env bash
# scripts/release and scripts/static-deps refuse bad input with one line and status 1, before building anything
# and without leaving a release folder behind: a folder holding another release, missing cross packages, a
# damaged cached libcurl, bad versions and URLs. Needs neither root nor a build.
source "$(dirname "$0")/lib.sh"
release=${VORN_SCRIPTS:?}/release
static_deps=${VORN_SCRIPTS:?}/static-deps

# refused WANT COMMAND...: COMMAND ends with status 1 and the one line WANT on standard error.
refused() {
  local want=$1 status=0
  shift
  "$@" >"$work/out" 2>"$work/err" || status=$?
  expect_eq "status of $*" "$status" 1
  expect_eq "error of $*" "$(cat "$work/err")" "$want"
}

printf 'vorn\n' >"$work/binary"
mkdir "$work/other"
printf '0.9.0\n' >"$work/other/VERSION"
refused "release: $work/other already holds release 0.9.0, not 0.10.0" \
  "$release" --version 0.10.0 --binary "$work/binary" "$work/other"
expect_eq "the other release is untouched" "$(ls -A "$work/other")" "VERSION"

refused 'release: not a release version: "01.2.3"' "$release" --version 01.2.3 --binary "$work/binary" "$work/out1"
refused 'release: the base URL must end in /latest: https://example.com/v1' \
  "$release" --base-url https://example.com/v1 --binary "$work/binary" "$work/out1"
refused 'release: not an http(s) URL fit for an API base: ""' \
  "$release" --api-url "" --binary "$work/binary" "$work/out1"
refused "release: not an http(s) URL fit for a release: \"https://x/it's/latest\"" \
  "$release" --base-url "https://x/it's/latest" --binary "$work/binary" "$work/out1"
[[ ! -e $work/out1 ]] || fail "a refused release left $work/out1"

# Every package reported missing: the release names them all at once.
mkdir "$work/stubs"
printf '#!/bin/sh\nexit 1\n' >"$work/stubs/dpkg-query"
chmod 0755 "$work/stubs/dpkg-query"
PATH="$work/stubs:$PATH" refused "release: missing packages for the release build: dpkg-dev file \
libyaml-cpp-dev libssl-dev:amd64 zlib1g-dev:amd64 libc-ares-dev:amd64 libssl-dev:arm64 zlib1g-dev:arm64 \
libc-ares-dev:arm64 g++-aarch64-linux-gnu (run scripts/bootstrap --release)" \
  "$release" --version 0.10.0 "$work/out2"
[[ ! -e $work/out2 ]] || fail "a refused release left $work/out2"

# A damaged cache is reported, never used or silently rebuilt over.
version=$(dpkg-query -W -f='${source:Version}' libcurl4-openssl-dev) || skip "libcurl4-openssl-dev is not installed"
recipe=$(sed -n 's/^recipe=//p' "$static_deps")
cached=$work/cache/curl-$version-amd64
mkdir -p "$cached/lib" "$cached/include/curl"
refused "static-deps: the cached libcurl in $cached is damaged (it has no stamp); remove it and run again" \
  env VORN_BUILD_CACHE="$work/cache" "$static_deps" amd64
printf 'int curl;\n' >"$cached/include/curl/curl.h"
printf '!<arch>\ntruncated' >"$cached/lib/libcurl.a"
printf 'source=%s\narch=amd64\nrecipe=%s\nyaml-cpp=none\nlib/libcurl.a=%064d\n' "$version" "$recipe" 0 >"$cached/stamp"
refused "static-deps: the cached libcurl in $cached is damaged (lib/libcurl.a does not match its stamp); remove it and run again" \
  env VORN_BUILD_CACHE="$work/cache" "$static_deps" amd64
rm "$cached/lib/libcurl.a"
refused "static-deps: the cached libcurl in $cached is damaged (lib/libcurl.a is missing); remove it and run again" \
  env VORN_BUILD_CACHE="$work/cache" "$static_deps" amd64
echo "ok: bad input refused"
