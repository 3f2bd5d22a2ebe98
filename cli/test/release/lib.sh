# Shared by the release proofs (sourced): when to skip, a throw-away CA, the local service on loopback, and roots
# that hold almost nothing, in which the static executables run through chroot.
#
#   VORN_PROOF_RELEASES  folder with the release folders scripts/test makes: current/ (0.10.0, amd64 and arm64)
#                        and next/ (0.11.0, amd64), both upgrading from https://127.0.0.1:PORT/latest, with PORT
#                        in the file bucket-port beside them
#   VORN_DEV_SERVICE     the vorn-dev-service executable
set -euo pipefail

proofs=${VORN_PROOF_RELEASES:?}
dev_service=${VORN_DEV_SERVICE:?}

skip() {
  echo "skipped: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The proofs need root (chroot, mount, dpkg --root) and the static release; without either they do not apply.
require_root_and_release() {
  [[ $(id -u) -eq 0 ]] || skip "needs root for chroot"
  [[ -f $proofs/current/vorn_linux_amd64.tar.gz && -f $proofs/next/vorn_linux_amd64.tar.gz &&
    -f $proofs/bucket-port ]] ||
    skip "no static release folders in $proofs (CI=true scripts/test, or VORN_RELEASE_PROOFS=1 scripts/test, makes them)"
  proof_bucket_port=$(<"$proofs/bucket-port")
}
require_tool() {
  command -v "$1" >/dev/null || fail "$1 is missing (scripts/bootstrap --release installs it)"
}

work=$(mktemp -d)
service_pids=()
cleanup() {
  local pid
  for pid in ${service_pids[@]+"${service_pids[@]}"}; do kill "$pid" 2>/dev/null || true; done
  wait
  rm -rf "$work"
}
trap cleanup EXIT

# expect_eq WHAT GOT WANT
expect_eq() {
  [[ $2 == "$3" ]] || fail "$1: got
$2
want
$3"
}
# expect_in WHAT TEXT PART
expect_in() {
  [[ $2 == *"$3"* ]] || fail "$1: \"$3\" not in
$2"
}

# make_tls DIR: a CA (DIR/ca.pem) and a certificate for 127.0.0.1 that it signed (DIR/server.pem, server.key).
make_tls() {
  local dir=$1
  mkdir -p "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=vorn proof CA" \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$dir/server.ext"
  openssl x509 -req -days 2 -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
}

# start_service VAR [service flags...]: starts vorn-dev-service and sets VAR to its base URL.
start_service() {
  local var=$1 out="$work/service-${#service_pids[@]}.out" line="" i
  shift
  : >"$out"
  "$dev_service" --auto-approve "$@" >"$out" 2>"$out.log" &
  service_pids+=($!)
  for ((i = 0; i < 100; i++)); do
    line=$(head -n 1 "$out")
    [[ $line == "listening on "* ]] && break
    sleep 0.1
  done
  [[ $line == "listening on "* ]] || fail "vorn-dev-service did not start: $(cat "$out.log")"
  printf -v "$var" '%s' "${line#listening on }"
}

# own_network: runs the proof again from its start in a network namespace of its own that has nothing but a
# loopback interface. The releases upgrade from a port fixed when they were built ($proof_bucket_port); there that
# port is always free, as no other program on this machine, nor another proof serving it at the same time, shares
# that loopback. Call it first thing after require_root_and_release (it needs root).
own_network() {
  [[ -n ${VORN_PROOF_OWN_NETWORK:-} ]] && return
  cleanup
  trap - EXIT
  require_tool ip
  exec env VORN_PROOF_OWN_NETWORK=1 unshare --net -- bash -c 'ip link set lo up && exec bash "$0"' "$0"
}

# extract ARCHIVE DEST: the executable of a release archive.
extract() {
  tar -xzf "$1" -O vorn >"$2"
  chmod 0755 "$2"
}

# new_root DIR: a root with busybox (for children and the installer), /dev/null, /etc/hosts, an empty HOME and
# /tmp.
new_root() {
  local root=$1 applet
  mkdir -p "$root/bin" "$root/etc" "$root/home/user" "$root/tmp" "$root/proc" "$root/dev"
  chmod 1777 "$root/tmp"
  mknod -m 0666 "$root/dev/null" c 1 3
  cp /bin/busybox "$root/bin/busybox"
  for applet in sh env cat ls echo printf mkdir rm cp mv chmod tr cut uname mktemp wget tar gzip sha256sum sleep; do
    ln -s busybox "$root/bin/$applet"
  done
  printf '127.0.0.1 localhost\n::1 localhost\n' >"$root/etc/hosts"
}

# trust CA ROOT LAYOUT: puts the CA certificate where a distribution keeps its trust store.
trust() {
  local ca=$1 root=$2
  case $3 in
    debian)
      mkdir -p "$root/etc/ssl/certs"
      cp "$ca" "$root/etc/ssl/certs/vorn-proof-ca.pem"
      ln -s vorn-proof-ca.pem "$root/etc/ssl/certs/$(openssl x509 -hash -noout -in "$ca").0"
      cp "$ca" "$root/etc/ssl/certs/ca-certificates.crt" ;;
    fedora) install -D -m 0644 "$ca" "$root/etc/pki/tls/certs/ca-bundle.crt" ;;
    alpine) install -D -m 0644 "$ca" "$root/etc/ssl/cert.pem" ;;
    none) ;;
    *) fail "unknown trust store layout $3" ;;
  esac
}

# in_root ROOT DIR [NAME=VALUE...] -- COMMAND...: runs COMMAND in ROOT with the working folder DIR (inside ROOT),
# a clean environment and /proc mounted for it alone (in a mount namespace that ends with it). Standard input
# passes through. The command in_root_launcher, when set, starts all of it (e.g. setarch to change the machine).
in_root_launcher=()
in_root() {
  local root=$1 dir=$2 vars=()
  shift 2
  while [[ $1 != -- ]]; do vars+=("$1"); shift; done
  shift
  # shellcheck disable=SC2016 # expanded by the shells started here
  ${in_root_launcher[@]+"${in_root_launcher[@]}"} env -i HOME=/home/user PATH=/usr/sbin:/usr/bin:/sbin:/bin VORN_UPDATE_CHECK=0 ${vars[@]+"${vars[@]}"} \
    unshare --mount --propagation private -- /bin/sh -c '
      root=$1 dir=$2
      shift 2
      mount -t proc proc "$root/proc" &&
        exec chroot "$root" /bin/sh -c "cd \"\$0\" && PATH=/bin && exec \"\$@\"" "$dir" "$@"
    ' in_root "$root" "$dir" "$@"
}
