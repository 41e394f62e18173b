#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The main job: build bootwright, then run one real pass on the sample seed in
# examples/seed inside the test sandbox (its own mount, UTS and network
# namespaces; nothing on this machine changes) and show what the pass changed.
# systemctl, networkctl, udevadm and apt-get are recording stand-ins there;
# everything else (mount of the seed aside) is the real thing. Then
# bootwright-seed, as a seed's author runs it on a workstation: check, render
# and make on the same seed.
#
# It builds in build/ with the configuration scripts/test.sh uses, so that
# running one after the other does not build everything twice.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
[ "$(id -u)" = 0 ] || {
  echo "demo: needs root (the sandbox is made of namespaces and mounts); run: sudo bash scripts/demo.sh" >&2
  exit 1
}
say() { printf '%s\n' "$*"; }

say "demo: installing the build dependencies that are missing (apt-get)"
bash scripts/deps.sh
say "demo: building bootwright and bootwright-seed in build/ (a few minutes the first time)"
cmake -S . -B build -DBOOTWRIGHT_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)" --target bootwright bootwright-seed >/dev/null
say "demo: built"
say
export BOOTWRIGHT=$src/build/cmd/bootwright/bootwright
export SEED_CMD=$src/build/cmd/bootwright-seed/bootwright-seed
source tests/system/sandbox.sh
sb_init
cp examples/seed/* "$SB/seed/"
sb_seed_image iso
for s in systemctl networkctl apt-get; do sb_stub "$s"; done
# Each stand-in also records its call in one list, so that the calls show in
# the order the pass made them.
for s in systemctl networkctl udevadm apt-get; do
  sed -i "2i echo \"$s \$*\" >> \"$SB/log/calls\"" "$SB/stubs/$s"
done
touch "$SB/conf/none"
pass_status=0
sb_run '
# A file of the shadow tools backup files (passwd-, group-, ...) is not
# something the pass changed: useradd makes them.
changed() {
  diff -rq "$SB/etc-before" /etc 2>/dev/null |
    sed -n "s|^Files $SB/etc-before\(/[^ ]*\) and .* differ\$|changed  /etc\1|p
            s|^Only in /etc\(/[^:]*\)*: \(.*\)\$|new      /etc\1/\2|p
            s|^Only in $SB/etc-before\(/[^:]*\)*: \(.*\)\$|removed  /etc\1/\2|p" |
    sed "s|/etc//|/etc/|" | grep -v -- "-\$" || true
}
show() { echo "==> $1"; cat "$1" 2>/dev/null || echo "(missing)"; echo; }
cp -a /etc "$SB/etc-before"
echo "==> bootwright, both stages, with the default configuration and the sample seed"
echo "    (examples/seed as an ISO 9660 image at /dev/disk/by-label/cidata)"
echo "systemctl, networkctl, udevadm and apt-get are stand-ins here: their calls are recorded, not run."
echo
set +e
"$BOOTWRIGHT"; status=$?
set -e
echo "exit status: $status"
echo
echo "==> files under /etc that the pass changed"
changed
echo
show /var/lib/bootwright/cloud-init-data.yaml
for f in /etc/systemd/network/70-cloud-init-*; do [ -e "$f" ] && show "$f"; done
grep -q "^DNS=" /etc/systemd/resolved.conf 2>/dev/null && { echo "==> /etc/systemd/resolved.conf, its [Resolve] keys"; grep -E "^(DNS|Domains)=" /etc/systemd/resolved.conf; echo; }
show /etc/hostname
echo "==> /etc/hosts, its 127.0.1.1 line"; grep "^127.0.1.1" /etc/hosts || echo "(none)"; echo
echo "==> the running host name: $(hostname)"; echo
user=$(sed -n "s/^user: *//p" "$SB/seed/user-data" | head -1)
if getent passwd "$user" >/dev/null; then
  echo "==> the account"; getent passwd "$user"
  hash=$(getent shadow "$user" | cut -d: -f2)
  echo "==> its password hash set: $([ "${hash:0:1}" = "\$" ] && echo "yes (${hash%%\$*}\$$(cut -d\$ -f2 <<<"$hash")\$...)" || echo no)"
  echo
  home=$(getent passwd "$user" | cut -d: -f6)
  show "$home/.ssh/authorized_keys"
  ls -ld "$home/.ssh" "$home/.ssh/authorized_keys" 2>/dev/null || true
  echo
fi
echo "==> the calls the stand-ins recorded, in order"
cat "$SB/log/calls" 2>/dev/null || echo "(none)"
echo
exit $status
' || pass_status=$?

# bootwright-seed runs in the sandbox's scratch directory (removed when the
# demo ends), so that the paths it prints are short; what it made is shown
# here, not left behind.
cd "$SB"
run() { echo "\$ bootwright-seed $*"; "$SEED_CMD" "$@" || echo "(exit status $?)"; echo; }
echo "==> bootwright-seed on the same seed, as its author would run it (no root needed),"
echo "    in a scratch directory: seed/ holds the sample seed, seed.img the image above"
echo
run check --verbose seed
run check --verbose seed.img
# The preview stands for a Debian machine, so the one-time upgrade shows.
mkdir -p preview/etc && echo 12 > preview/etc/debian_version
run render seed --root preview
echo "==> what render wrote under preview/"
(cd preview && find . -type f ! -name debian_version | sed 's|^\./||' | sort)
echo
echo "==> preview/plan.txt: the programs a first pass would run, in order"
cat preview/plan.txt
echo
run make -o made.iso --user-data seed/user-data --network-config seed/network-config
run check --verbose made.iso
echo "==> a seed with the usual mistakes"
mkdir -p mistakes
cat > mistakes/user-data <<'EOF'
#cloud-config
hostname: web1
users:
  - name: alice
password: hunter2
ssh_authorised_keys:
  - AAAAC3NzaC1lZDI1NTE5AAAAIMmYGvOH5GBpYyb0zyWzVQ5QlJ0Z3p0SBwVvN0U6uEWt alice@laptop
EOF
printf 'network:\n  version: 2\n  bonds: {bond0: {interfaces: [eth0]}}\n  ethernets: {eth0: {dhcp-4: true, mtu: 9000}}\n' > mistakes/network-config
run check mistakes
cd "$src"
exit $pass_status
