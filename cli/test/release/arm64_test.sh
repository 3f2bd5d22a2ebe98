#!/usr/bin/env bash
# The static arm64 executable under qemu-aarch64-static: --version, and `run` in explicit mode (VORN_TOKEN,
# --project, --config) over HTTPS against the local service.
source "$(dirname "$0")/lib.sh"
require_root_and_release
require_tool qemu-aarch64-static
require_tool openssl
archive=$proofs/current/vorn_linux_arm64.tar.gz
[[ -f $archive ]] || fail "the release folder has no $archive"

vorn=$work/vorn-arm64
extract "$archive" "$vorn"
description=$(file -b "$vorn")
expect_in "file" "$description" "ARM aarch64"
expect_in "file" "$description" "statically linked"
arm64() { env -i HOME="$work/home" PATH=/usr/bin:/bin VORN_UPDATE_CHECK=0 SSL_CERT_FILE="$work/tls/ca.pem" "$@"; }

expect_eq "--version" "$(arm64 qemu-aarch64-static "$vorn" --version)" "vorn version 0.10.0"

make_tls "$work/tls"
start_service url --port 0 --tls-cert "$work/tls/server.pem" --tls-key "$work/tls/server.key"
mkdir -p "$work/home" "$work/repo"
(
  cd "$work/repo"
  arm64 qemu-aarch64-static "$vorn" login --api-url "$url" >/dev/null
  arm64 qemu-aarch64-static "$vorn" init --project arm >/dev/null
  printf 'from arm64' | arm64 qemu-aarch64-static "$vorn" secrets set GREETING --stdin 2>/dev/null
) || fail "setting up the project with the arm64 executable failed"
token=$(sed -n 's/^ *"access_token": *"\([^"]*\)".*/\1/p' "$work/home/.vorn/credentials")
[[ -n $token ]] || fail "no access token in the credentials"

# Explicit mode in a folder without vorn.yaml and with a HOME that holds no login: the token from VORN_TOKEN.
mkdir -p "$work/elsewhere" "$work/empty-home"
out=$(cd "$work/elsewhere" && env -i HOME="$work/empty-home" PATH=/usr/bin:/bin VORN_UPDATE_CHECK=0 \
  SSL_CERT_FILE="$work/tls/ca.pem" VORN_TOKEN="$token" VORN_API_URL="$url" \
  qemu-aarch64-static "$vorn" run --project arm --config local -- sh -c 'echo "GREETING=$GREETING"' 2>&1) ||
  fail "explicit run failed: $out"
expect_eq "explicit run" "$out" "vorn: resolved arm / local (1 secrets)
GREETING=from arm64"
echo "ok: arm64 under qemu"
