# SPDX-License-Identifier: Apache-2.0
# The test guest, shared by the VM test (tests/vm/run.sh) and the boot-cost
# benchmark (bench/boot.sh), so that both boot the same machine. Sourced, not
# run; it defines:
#
#   vm_deps                  installs what building and booting the guest need
#   vm_image DEB WORK [CUSTOMIZE]
#                            builds the guest in WORK from the package DEB:
#                            WORK/disk.img (raw ext4, never booted),
#                            WORK/vmlinuz and WORK/initrd.img; CUSTOMIZE
#                            (default vm_test_guest) is a function given the
#                            guest's tree and WORK once the package is in
#                            (scripts/try-vm.sh passes its own)
#   vm_test_guest ROOT WORK  the test guest's own parts, below
#   vm_qemu TIMEOUT CONSOLE DRIVE [QEMU-ARGS...]
#                            boots it once (DRIVE: qemu's -drive value for the
#                            root disk), the serial console into the file
#                            CONSOLE, killed after TIMEOUT seconds; VM_APPEND
#                            adds words to the kernel command line
#   vm_seed_dir DIR USER HASH GATEWAY KEY...
#                            a seed's user-data and network-config in DIR
#                            (package_upgrade: $vm_seed_upgrade, default true)
#   vm_seed_actions DIR ID   write_files, packages and runcmd added to DIR's
#                            seed, and meta-data with instance-id ID
#   vm_iso DIR ISO           an ISO 9660 seed (label cidata) of DIR
#   vm_mac, vm_mac2          the NICs' MAC addresses (variables)
#   vm_release               the guest's Debian release, 12 (the default) or
#                            13 (a variable, read by vm_image)
#   vm_release_of NAME       12 or 13 for a release's number or code name;
#                            fails for anything else
#
# The guest: Debian 12 or 13 from the root file system cache (tests/vm/rootfs.sh),
# the package and a dummy package installed with dpkg as in any image
# build, a local apt repository holding the dummy's next version (so that an
# upgrade is real and offline) and a package not installed (bwvm-extra), the test-only report unit that prints the
# boot's results on the console and powers the machine off, a persistent
# journal, no getty, host name bwvm and an empty machine-id (so that the
# first boot is a first boot for systemd too), and a watch that notes when
# the interface got its address. Its NICs sit alone on a QEMU hub: no
# packet leaves them. The dummy's next version has a maintainer script that
# cuts the power while dpkg configures it when /etc/bwvm-cut-dpkg exists (the
# power-cut test's cut inside dpkg).
vm_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
vm_mac=52:54:00:12:34:56
vm_mac2=52:54:00:12:34:57
vm_seed_upgrade=true
# The clear-text password of the seed's account carl (vm_users).
bwvm_password=bwvm-Clear-Pass-7
vm_release=${vm_release:-12}

vm_release_of() {
  case $1 in
  12 | bookworm) echo 12 ;;
  13 | trixie) echo 13 ;;
  *) return 1 ;;
  esac
}

vm_deps() {
  bash "$vm_here/../../scripts/deps.sh" qemu-system-x86 mmdebstrap e2fsprogs genisoimage \
    dosfstools mtools dpkg-dev systemd
}

# vm_dummy WORK VERSION: the dummy package's VERSION as WORK/bwvm-dummy_VERSION_all.deb.
vm_dummy() {
  local d=$1/dummy-$2
  mkdir -p "$d/DEBIAN" "$d/usr/share/doc/bwvm-dummy"
  printf 'Package: bwvm-dummy\nVersion: %s\nArchitecture: all\nMaintainer: VM test <root@localhost>\nDescription: dummy package of the VM test\n' \
    "$2" >"$d/DEBIAN/control"
  echo "version $2" >"$d/usr/share/doc/bwvm-dummy/version"
  if [ "$2" = 2.0 ]; then
    cat >"$d/DEBIAN/postinst" <<'SH'
#!/bin/sh
if [ "$1" = configure ] && [ -e /etc/bwvm-cut-dpkg ]; then
  printf 'BWVM cut dpkg: bwvm-dummy postinst configure, dpkg not done\n' >/dev/console
  echo b >/proc/sysrq-trigger
  sleep 60
fi
exit 0
SH
    chmod 0755 "$d/DEBIAN/postinst"
  fi
  dpkg-deb --root-owner-group -Zgzip -b "$d" "$1/bwvm-dummy_$2_all.deb" >/dev/null
}

vm_image() {
  local deb=$1 work=$2 customize=${3:-vm_test_guest}
  local cache=${BOOTWRIGHT_VM_CACHE:-/var/cache/bootwright-vm} tarball root
  tarball=$(timeout 30m bash "$vm_here/rootfs.sh" "$deb" "$cache" "$vm_release")
  root=$work/root
  rm -rf "$root"
  mkdir -p "$root"
  tar -C "$root" --numeric-owner -xpf "$tarball"

  # The customize step: the package under test, with dpkg as in any image
  # build, inside the guest's tree.
  cp "$deb" "$root/tmp/"
  chroot "$root" dpkg -i "/tmp/$(basename "$deb")" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; return 1; }
  rm -f "$root/tmp/"*.deb
  "$customize" "$root" "$work" || return 1
  # No trace of an earlier boot: a first boot for systemd too.
  : >"$root/etc/machine-id"
  printf '/dev/vda / ext4 rw,errors=remount-ro 0 1\n' >"$root/etc/fstab"

  local kernel initrd
  kernel=$(ls "$root"/boot/vmlinuz-* | sort -V | tail -1)
  initrd=$(ls "$root"/boot/initrd.img-* | sort -V | tail -1)
  cp "$kernel" "$work/vmlinuz"
  cp "$initrd" "$work/initrd.img"

  rm -f "$work/disk.img"
  mke2fs -q -t ext4 -L bwvm-root -d "$root" "$work/disk.img" 3G >/dev/null
  rm -rf "$root"
  vm_work=$work
}

vm_test_guest() {
  local root=$1 work=$2
  # A dummy package: version 1 installed, version 2 in a local file:
  # repository that is the guest's only apt source.
  vm_dummy "$work" 1.0
  vm_dummy "$work" 2.0
  mkdir -p "$root/srv/bwvm-repo"
  cp "$work/bwvm-dummy_2.0_all.deb" "$root/srv/bwvm-repo/"
  # A package of the repository that is not installed, for a seed's
  # packages.
  local x=$work/extra
  mkdir -p "$x/DEBIAN" "$x/usr/share/doc/bwvm-extra"
  printf 'Package: bwvm-extra\nVersion: 1.0\nArchitecture: all\nMaintainer: VM test <root@localhost>\nDescription: package a seed installs in the VM test\n' \
    >"$x/DEBIAN/control"
  echo extra >"$x/usr/share/doc/bwvm-extra/extra"
  dpkg-deb --root-owner-group -Zgzip -b "$x" "$root/srv/bwvm-repo/bwvm-extra_1.0_all.deb" >/dev/null
  (cd "$root/srv/bwvm-repo" && dpkg-scanpackages -m . /dev/null 2>/dev/null >Packages)
  rm -f "$root"/etc/apt/sources.list.d/* "$root/etc/apt/sources.list"
  echo 'deb [trusted=yes] file:/srv/bwvm-repo ./' >"$root/etc/apt/sources.list"
  rm -rf "$root"/var/lib/apt/lists/*
  cp "$work/bwvm-dummy_1.0_all.deb" "$root/tmp/"
  chroot "$root" dpkg -i /tmp/bwvm-dummy_1.0_all.deb >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; return 1; }
  rm -f "$root/tmp/"*.deb

  # The test-only report unit, a persistent journal, a quiet console, a
  # machine with a plain host name.
  install -m 0755 "$vm_here/guest/bwvm-report.sh" "$root/usr/local/sbin/bwvm-report"
  install -m 0644 "$vm_here/guest/bwvm-report.service" "$root/etc/systemd/system/"
  ln -sf /etc/systemd/system/bwvm-report.service \
    "$root/etc/systemd/system/multi-user.target.wants/bwvm-report.service"
  # The report's SSH logins to the seed's account carl: its private key
  # (the seed holds the public one, $work/bwvm-key.pub) and its password
  # (bwvm_password), typed by an askpass helper.
  [ -s "$work/bwvm-key" ] || ssh-keygen -q -t ed25519 -N '' -C carl@bwvm -f "$work/bwvm-key"
  install -m 0600 "$work/bwvm-key" "$root/root/bwvm-key"
  printf '%s\n' "$bwvm_password" >"$root/root/bwvm-password"
  chmod 0600 "$root/root/bwvm-password"
  printf '#!/bin/sh\ncat /root/bwvm-password\n' >"$root/usr/local/sbin/bwvm-askpass"
  chmod 0755 "$root/usr/local/sbin/bwvm-askpass"
  install -m 0755 "$vm_here/guest/bwvm-addr.sh" "$root/usr/local/sbin/bwvm-addr"
  install -m 0644 "$vm_here/guest/bwvm-addr.service" "$root/etc/systemd/system/"
  mkdir -p "$root/etc/systemd/system/sysinit.target.wants"
  ln -sf /etc/systemd/system/bwvm-addr.service \
    "$root/etc/systemd/system/sysinit.target.wants/bwvm-addr.service"
  ln -sf /dev/null "$root/etc/systemd/system/serial-getty@ttyS0.service"
  ln -sf /dev/null "$root/etc/systemd/system/getty@tty1.service"
  mkdir -p "$root/var/log/journal" "$root/etc/systemd/journald.conf.d"
  # Written out often, so that a guest killed at its timeout leaves a journal.
  printf '[Journal]\nStorage=persistent\nSyncIntervalSec=10s\n' \
    >"$root/etc/systemd/journald.conf.d/bwvm.conf"
  echo bwvm >"$root/etc/hostname"
  printf '127.0.0.1\tlocalhost\n127.0.1.1\tbwvm\n' >"$root/etc/hosts"
}

vm_qemu() {
  local timeout=$1 console=$2 drive=$3
  shift 3
  # VM_ICOUNT (bench/boot.sh -i): the guest's clock counts instructions,
  # which needs one emulation thread for both CPUs.
  local accel=(-accel tcg,thread=multi)
  [ -z "${VM_ICOUNT:-}" ] || accel=(-accel tcg,thread=single -icount "$VM_ICOUNT")
  timeout --kill-after=20 "$timeout" qemu-system-x86_64 \
    -machine pc "${accel[@]}" -smp 2 -m 1024 \
    -display none -monitor none -serial "file:$console" \
    -no-reboot \
    -kernel "$vm_work/vmlinuz" -initrd "$vm_work/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 panic=-1 quiet loglevel=3${VM_APPEND:+ $VM_APPEND}" \
    -drive "$drive" \
    -netdev hubport,id=n0,hubid=0 -device "virtio-net-pci,netdev=n0,mac=$vm_mac" \
    "$@"
}

# vm_users DIR: adds to DIR's user-data the accounts as people write them:
# users (the target account, and carl with a sudo rule, groups, a key and a
# password in clear text that is not locked), chpasswd's expire and
# ssh_pwauth.
vm_users() {
  cat >>"$1/user-data" <<EOF
users:
  - default
  - name: carl
    groups: [adm, bwvm-team]
    sudo: ALL=(ALL) NOPASSWD:ALL
    shell: /bin/bash
    ssh_authorized_keys:
      - $(cat "$vm_work/bwvm-key.pub")
    plain_text_passwd: $bwvm_password
    lock_passwd: false
chpasswd:
  expire: false
ssh_pwauth: true
EOF
}

vm_seed_dir() {
  local d=$1 user=$2 hash=$3 gw=$4 k
  shift 4
  mkdir -p "$d"
  {
    echo '#cloud-config'
    echo 'fqdn: vm1.example.test'
    echo "user: $user"
    echo "password: '$hash'"
    echo "package_upgrade: $vm_seed_upgrade"
    echo 'ssh_authorized_keys:'
    for k in "$@"; do echo "  - $k"; done
  } >"$d/user-data"
  cat >"$d/network-config" <<NET
version: 1
config:
  - type: physical
    name: lan0
    mac_address: "$vm_mac"
    subnets:
      - type: static
        address: 192.0.2.10
        netmask: 255.255.255.0
        gateway: $gw
  - type: nameserver
    address: [192.0.2.53]
    search: [example.test]
NET
}

# vm_seed_actions DIR INSTANCE-ID: adds to DIR's seed write_files (one file
# of the boot stage, one deferred), a package of the local repository and
# runcmd (a text and a list, which append to /var/lib/bwvm-order), and a
# meta-data file naming the instance.
vm_seed_actions() {
  cat >>"$1/user-data" <<'UD'
write_files:
  - path: /etc/bwvm/boot-file
    content: "written in the boot stage\n"
    owner: alice:alice
    permissions: '0640'
  - path: /var/lib/bwvm/deferred
    encoding: b64
    content: d3JpdHRlbiBhZnRlciB0aGUgcGFja2FnZXMK
    permissions: '0600'
    defer: true
packages:
  - bwvm-extra
runcmd:
  - echo "text $(dpkg-query -W -f='${Status}' bwvm-extra)" >> /var/lib/bwvm-order
  - [sh, -c, 'echo "list $1" >> /var/lib/bwvm-order', sh, "a b"]
UD
  printf 'instance-id: %s\n' "$2" >"$1/meta-data"
}

vm_iso() {
  local files=("$1"/user-data "$1"/network-config)
  [ ! -e "$1/meta-data" ] || files+=("$1/meta-data")
  genisoimage -quiet -output "$2" -volid cidata -joliet -rock "${files[@]}"
}
