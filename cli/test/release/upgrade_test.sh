#!/usr/bin/env bash
# `vorn upgrade` of the static executable inside a near-empty root: release 0.10.0 installed, the local service
# serving the 0.11.0 release folder that scripts/release made, over HTTPS on the port both were built to upgrade
# from. Afterwards the new executable runs there and reports 0.11.0.
source "$(dirname "$0")/lib.sh"
require_root_and_release
own_network
require_tool openssl
require_tool unshare
[[ -x /bin/busybox ]] || fail "busybox is missing (scripts/bootstrap --release installs busybox-static)"

make_tls "$work/tls"
start_service url --port "$proof_bucket_port" --tls-cert "$work/tls/server.pem" --tls-key "$work/tls/server.key" \
  --release-dir "$proofs/next"

root=$work/root
new_root "$root"
trust "$work/tls/ca.pem" "$root" debian
mkdir -p "$root/usr/local/bin"
extract "$proofs/current/vorn_linux_amd64.tar.gz" "$root/usr/local/bin/vorn"

expect_eq "before" "$(in_root "$root" / -- /usr/local/bin/vorn --version 2>&1)" "vorn version 0.10.0"
out=$(in_root "$root" / -- /usr/local/bin/vorn upgrade 2>&1) || fail "upgrade failed: $out"
expect_eq "upgrade" "$out" "downloading vorn_linux_amd64.tar.gz (0.11.0)...
verifying checksum...
upgraded to 0.11.0"
expect_eq "after" "$(in_root "$root" / -- /usr/local/bin/vorn --version 2>&1)" "vorn version 0.11.0"
extract "$proofs/next/vorn_linux_amd64.tar.gz" "$work/next"
cmp -s "$work/next" "$root/usr/local/bin/vorn" || fail "the installed executable is not the 0.11.0 release's"
expect_eq "mode" "$(stat -c %a "$root/usr/local/bin/vorn")" 755
echo "ok: upgraded 0.10.0 -> 0.11.0 in an empty root"
