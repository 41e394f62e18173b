#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The main job: build bootwright, then run one real pass on the sample seed in
# examples/seed inside the test sandbox (its own mount, UTS and network
# namespaces; nothing on this machine changes) and show what the pass changed.
# systemctl, networkctl and apt-get are recording stubs there; everything else
# (mount of the seed aside) is the real thing. Then bootwright-seed, as a
# seed's author runs it on a workstation: check, render and make on the same
# seed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target bootwright bootwright-seed >/dev/null
export BOOTWRIGHT=$PWD/build/cmd/bootwright/bootwright
seed_cmd=$PWD/build/cmd/bootwright-seed/bootwright-seed
source tests/system/sandbox.sh
sb_init
cp examples/seed/* "$SB/seed/"
sb_seed_image iso
for s in systemctl networkctl apt-get; do sb_stub "$s"; done
touch "$SB/conf/none"
pass_status=0
sb_run '
show() { echo "==> $1"; cat "$1" 2>/dev/null || echo "(missing)"; echo; }
cp -a /etc "$SB/etc-before"
echo "==> bootwright (default configuration, both stages) on a seed image at /dev/disk/by-label/cidata"
set +e
"$BOOTWRIGHT"; status=$?
set -e
echo "exit status: $status"
echo
echo "==> files under /etc that the pass changed"
diff -rq "$SB/etc-before" /etc 2>/dev/null | sed "s|$SB/etc-before|/etc|" || true
echo
show /var/lib/bootwright/cloud-init-data.yaml
for f in /etc/systemd/network/70-cloud-init-*; do [ -e "$f" ] && show "$f"; done
grep -q "^DNS=" /etc/systemd/resolved.conf 2>/dev/null && { echo "==> /etc/systemd/resolved.conf [Resolve] keys"; grep -E "^(DNS|Domains)=" /etc/systemd/resolved.conf; echo; }
show /etc/hostname
echo "==> /etc/hosts 127.0.1.1 line"; grep "^127.0.1.1" /etc/hosts || echo "(none)"; echo
echo "==> running host name: $(hostname)"; echo
user=$(sed -n "s/^user: *//p" "$SB/seed/user-data" | head -1)
if getent passwd "$user" >/dev/null; then
  echo "==> account"; getent passwd "$user"
  hash=$(getent shadow "$user" | cut -d: -f2)
  echo "==> shadow entry: password hash set: $([ "${hash:0:1}" = "\$" ] && echo "yes (${hash%%\$*}\$$(cut -d\$ -f2 <<<"$hash")\$...)" || echo no)"
  echo
  home=$(getent passwd "$user" | cut -d: -f6)
  show "$home/.ssh/authorized_keys"
  ls -ld "$home/.ssh" "$home/.ssh/authorized_keys" 2>/dev/null || true
  echo
fi
for s in systemctl networkctl udevadm apt-get; do
  [ -s "$SB/log/$s.args" ] && { echo "==> $s ran with:"; cat "$SB/log/$s.args"; }
done
exit $status
' || pass_status=$?

run() { echo "\$ bootwright-seed $*"; "$seed_cmd" "$@" || echo "(exit status $?)"; echo; }
echo "==> bootwright-seed on the same seed, as its author would run it (no root needed)"
echo
run check --verbose examples/seed
run check --verbose "$SB/seed.img"
# The preview stands for a Debian machine, so the one-time upgrade shows.
mkdir -p "$SB/preview/etc" && echo 12 > "$SB/preview/etc/debian_version"
run render examples/seed --root "$SB/preview"
echo "==> what render wrote under $SB/preview"
(cd "$SB/preview" && find . -type f ! -name debian_version | sort)
echo
echo "==> $SB/preview/plan.txt"
cat "$SB/preview/plan.txt"
echo
run make -o "$SB/made.iso" --user-data examples/seed/user-data --network-config examples/seed/network-config
run check --verbose "$SB/made.iso"
echo "==> a seed with the usual mistakes"
mkdir -p "$SB/mistakes"
cat > "$SB/mistakes/user-data" <<'EOF'
#cloud-config
hostname: web1
users:
  - name: alice
password: hunter2
ssh_authorised_keys:
  - AAAAC3NzaC1lZDI1NTE5AAAAIMmYGvOH5GBpYyb0zyWzVQ5QlJ0Z3p0SBwVvN0U6uEWt alice@laptop
EOF
printf 'network:\n  version: 2\n  ethernets: {eth0: {dhcp4: true}}\n' > "$SB/mistakes/network-config"
run check "$SB/mistakes"
exit $pass_status
