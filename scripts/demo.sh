#!/usr/bin/env bash
# The main job: build bootwright, then run one real pass on the sample seed in
# examples/seed inside the test sandbox (its own mount, UTS and network
# namespaces; nothing on this machine changes) and show what the pass changed.
# systemctl, networkctl and apt-get are recording stubs there; everything else
# (mount of the seed aside) is the real thing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target bootwright >/dev/null
export BOOTWRIGHT=$PWD/build/cmd/bootwright/bootwright
source tests/system/sandbox.sh
sb_init
cp examples/seed/* "$SB/seed/"
sb_seed_image iso
for s in systemctl networkctl apt-get; do sb_stub "$s"; done
touch "$SB/conf/none"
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
'
