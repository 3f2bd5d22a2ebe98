#!/usr/bin/env bash
# The static amd64 executable in roots that hold only itself, busybox, /etc/hosts, a HOME and a CA certificate
# where Debian (hashed folder), Fedora (bundle) or Alpine and macOS (/etc/ssl/cert.pem) keep theirs: login, init,
# secrets set, run and the fetch fan-out against the local service over HTTPS; and in a root without any
# certificate, the one-line error that names SSL_CERT_FILE and SSL_CERT_DIR.
source "$(dirname "$0")/lib.sh"
require_root_and_release
require_tool openssl
require_tool unshare
[[ -x /bin/busybox ]] || fail "busybox is missing (scripts/bootstrap --release installs busybox-static)"

make_tls "$work/tls"
start_service url --port 0 --tls-cert "$work/tls/server.pem" --tls-key "$work/tls/server.key"

# vorn_in ROOT DIR ARGS...
vorn_in() {
  local root=$1 dir=$2
  shift 2
  in_root "$root" "$dir" -- /vorn "$@"
}

# prepare_root NAME LAYOUT: prints the path of a new root with vorn and the CA in LAYOUT.
prepare_root() {
  local root=$work/root-$1
  new_root "$root"
  trust "$work/tls/ca.pem" "$root" "$2"
  extract "$proofs/current/vorn_linux_amd64.tar.gz" "$root/vorn"
  mkdir -p "$root/repo/apps/web"
  echo "$root"
}

for layout in debian fedora alpine; do
  root=$(prepare_root "$layout" "$layout")
  project=shop-$layout
  out=$(vorn_in "$root" /repo login --api-url "$url" 2>&1) || fail "$layout: login failed: $out"
  expect_in "$layout: login" "$out" "logged in."
  out=$(vorn_in "$root" /repo init --project "$project" 2>&1) || fail "$layout: init failed: $out"
  out=$(vorn_in "$root" /repo namespaces add web --path 'apps/web/**' 2>&1) || fail "$layout: namespaces add: $out"
  out=$(printf 'hello from %s' "$layout" | vorn_in "$root" /repo secrets set GREETING --stdin 2>&1) ||
    fail "$layout: secrets set failed: $out"
  out=$(printf 'web-key-%s' "$layout" | vorn_in "$root" /repo secrets set WEB_KEY --stdin -n web 2>&1) ||
    fail "$layout: secrets set -n web failed: $out"

  out=$(vorn_in "$root" /repo run -- env 2>"$work/run.err") || fail "$layout: run failed: $(cat "$work/run.err")"
  expect_in "$layout: run -- env" "$out" "GREETING=hello from $layout"
  expect_eq "$layout: run report" "$(cat "$work/run.err")" "vorn: resolved $project / local (1 secrets)"
  out=$(vorn_in "$root" /repo/apps/web run -- env 2>/dev/null) || fail "$layout: run in apps/web failed"
  expect_in "$layout: run -- env in apps/web" "$out" "WEB_KEY=web-key-$layout"

  out=$(vorn_in "$root" /repo fetch 2>&1) || fail "$layout: fetch failed: $out"
  expect_in "$layout: fetched root .env" "$(cat "$root/repo/.env")" "GREETING="
  expect_in "$layout: fetched web .env" "$(cat "$root/repo/apps/web/.env")" "WEB_KEY=web-key-$layout"
  echo "ok: $layout layout"
done

root=$(prepare_root none none)
status=0
out=$(vorn_in "$root" /repo login --api-url "$url" 2>&1) || status=$?
expect_eq "no trust store: exit status" "$status" 1
expect_eq "no trust store: lines" "$(wc -l <<<"$out")" 1
expect_in "no trust store: error" "$out" "no CA certificates found on this system; set SSL_CERT_FILE"
expect_in "no trust store: error" "$out" "SSL_CERT_DIR"
[[ ! -e $root/home/user/.vorn/credentials ]] || fail "no trust store: credentials were written"
echo "ok: no trust store ($out)"
