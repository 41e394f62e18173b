# SPDX-License-Identifier: Apache-2.0
# Power cuts during a first boot: sourced by tests/vm/run.sh, which calls
#   pc_keep        before boot 1: keeps a copy of the never-booted image;
#   pc_reference   after boot 1: what an uncut first boot leaves;
#   pc_run N       at the end: the cuts, as boots N, N+1, ...
# Each cut takes a fresh copy of the never-booted image and boots it with the
# first boot's seed until a test-only stand-in for the program of one step
# (guest/bwvm-cut.sh, or guest/bwvm-cut-rename.c for the state file's
# rename) cuts the power: sysrq "b", no sync, no unmount. The host then
# replays the file system's journal, as the next mount would, and checks
# that each file the pass writes is the image's old one or the uncut first
# boot's whole new one, and the state file absent, the boot stage's or the
# final one. The same disk then boots again with the same seed and must end
# where an uncut first boot ends: both stages done, the same files, account,
# keys, host name, network and state file, the upgrade done once, and no
# temporary file of bootwright's left. One exception, useradd's own account
# files after the useradd cut: useradd renames each into place without
# syncing the directory, so a cut before it returns can lose its last
# update; the next boot finds the account, does not make it again, and
# keeps what the cut left (the notes say what).
#
# The cuts (BOOTWRIGHT_VM_CUTS, a list of their names; all five unless it is
# set, none when it is empty):
#   useradd   the account made, useradd not yet returned;
#   units     the unit files and resolved.conf written, before the network
#             is told (the pass's "systemctl try-reload-or-restart ...");
#   state     the state file written and flushed, before its rename;
#   upgrade   the final stage's apt-get dist-upgrade done, not yet returned;
#   dpkg      inside dpkg, while it configures the upgraded dummy package (its
#             maintainer script cuts): dpkg is left interrupted, and the next
#             boot must finish what it left before it upgrades.
pc_cuts=${BOOTWRIGHT_VM_CUTS-useradd units state upgrade dpkg}
pc=$work/powercut
pc_state=/var/lib/bootwright/cloud-init-data.yaml
# The files the pass writes, the account's, and the directories that must
# hold no temporary file of bootwright's afterwards.
pc_written="/etc/hostname /etc/hosts /etc/systemd/resolved.conf
/etc/systemd/network/70-cloud-init-525400123456.link
/etc/systemd/network/70-cloud-init-525400123456.network
/home/alice/.ssh/authorized_keys"
pc_account="/etc/passwd /etc/shadow /etc/group /etc/gshadow /etc/subuid /etc/subgid
/home/alice/.profile /home/alice/.bashrc /home/alice/.bash_logout"
pc_owned="/home/alice /home/alice/.ssh /home/alice/.ssh/authorized_keys"
pc_dirs="/etc /etc/systemd /etc/systemd/network /var/lib/bootwright /home/alice/.ssh"

# pc_fetch IMAGE PATH FILE: the guest file's content into FILE; no FILE when
# the guest has no such file.
pc_fetch() {
  rm -f "$3"
  if debugfs -R "stat $2" "$1" 2>/dev/null | grep -q '^Inode:'; then
    debugfs -R "cat $2" "$1" >"$3" 2>/dev/null
  fi
}
pc_name() { echo "$1" | tr / _; }
# pc_fetch_all IMAGE DIR: every file above into DIR.
pc_fetch_all() {
  local f
  mkdir -p "$2"
  for f in $pc_written $pc_account $pc_state; do pc_fetch "$1" "$f" "$2/$(pc_name "$f")"; done
  # The day of the last password change is the guest's date: a run that
  # passes midnight between the uncut boot and a cut one differs there.
  [ ! -e "$2/$(pc_name /etc/shadow)" ] ||
    sed -i -E 's/^([^:]*:[^:]*:)[0-9]*:/\1DAY:/' "$2/$(pc_name /etc/shadow)"
  # A password the seed gives in clear text is hashed with a new salt by
  # each first boot: the hashes of the uncut and the cut boots differ.
  for f in /etc/shadow $pc_state; do
    [ ! -e "$2/$(pc_name "$f")" ] || sed -i -E 's/\$y\$[^:[:space:]]*/$y$HASH/g' "$2/$(pc_name "$f")"
  done
}
# pc_owner IMAGE PATH: "uid gid mode" of a guest file.
pc_owner() {
  debugfs -R "stat $2" "$1" 2>/dev/null |
    awk '/^Inode:/ { for (i = 1; i < NF; i++) if ($i == "Mode:") m = $(i + 1) }
         /^User:/ { print $2, $4, m; exit }'
}
# pc_temporaries IMAGE: the hidden ".NAME.<digits>.tmp" files in pc_dirs.
pc_temporaries() {
  local d
  for d in $pc_dirs; do
    debugfs -R "ls -p $d" "$1" 2>/dev/null | awk -F/ -v d="$d" '$6 ~ /^\..+\.[0-9]+\.tmp$/ { print d "/" $6 }'
  done
}
# pc_same FILE-A FILE-B: equal contents, or both absent.
pc_same() { if [ -e "$1" ]; then [ -e "$2" ] && cmp -s "$1" "$2"; else [ ! -e "$2" ]; fi; }

pc_keep() {
  [ -n "$pc_cuts" ] || return 0
  mkdir -p "$pc"
  cp --sparse=always "$disk" "$pc/pristine.img"
  pc_fetch_all "$pc/pristine.img" "$pc/old"
}

pc_reference() {
  [ -n "$pc_cuts" ] || return 0
  local f
  pc_fetch_all "$disk" "$pc/new"
  for f in $pc_owned; do echo "$f $(pc_owner "$disk" "$f")"; done >"$pc/new.owners"
  # The state file as the boot stage of the first boot saved it: no upgrade,
  # none of what the final stage records (the packages installed, the
  # commands' instance, the deferred file's record).
  awk '
    /^package_upgrade_applied: true$/ { print "package_upgrade_applied: false"; next }
    /^(installed_packages|package_update_instance|runcmd_instance):/ { skip = 1; next }
    skip && /^[- ]/ { next }
    { skip = 0 }
    /^-   path: \/var\/lib\/bwvm\/deferred$/ { drop = 3 }
    drop > 0 { drop--; next }
    { print }' "$pc/new/$(pc_name $pc_state)" >"$pc/boot-stage.state"
}

# pc_install CUT IMAGE / pc_uninstall CUT IMAGE: the cut's stand-in in the
# guest, written with debugfs (the image is not in use).
pc_install() {
  case $1 in
    useradd | upgrade)
      local prog=useradd
      [ "$1" = upgrade ] && prog=apt-get
      debugfs -w -f - "$2" >/dev/null 2>&1 <<EOF
write $here/guest/bwvm-cut.sh /usr/local/sbin/$prog
sif /usr/local/sbin/$prog mode 0100755
EOF
      ;;
    dpkg)
      : >"$pc/empty"
      debugfs -w -R "write $pc/empty /etc/bwvm-cut-dpkg" "$2" >/dev/null 2>&1
      ;;
    units)
      debugfs -w -f - "$2" >/dev/null 2>&1 <<EOF
write $here/guest/bwvm-cut.sh /usr/local/sbin/systemctl
sif /usr/local/sbin/systemctl mode 0100755
EOF
      ;;
    state)
      gcc -shared -fPIC -O2 -o "$pc/bwvm-cut-rename.so" "$here/guest/bwvm-cut-rename.c" -ldl
      printf '[Service]\nEnvironment=LD_PRELOAD=/usr/local/lib/bwvm-cut-rename.so\n' >"$pc/cut.conf"
      debugfs -w -f - "$2" >/dev/null 2>&1 <<EOF
write $pc/bwvm-cut-rename.so /usr/local/lib/bwvm-cut-rename.so
sif /usr/local/lib/bwvm-cut-rename.so mode 0100644
mkdir /etc/systemd/system/bootwright-boot.service.d
write $pc/cut.conf /etc/systemd/system/bootwright-boot.service.d/bwvm-cut.conf
sif /etc/systemd/system/bootwright-boot.service.d/bwvm-cut.conf mode 0100644
EOF
      ;;
  esac
}
pc_uninstall() {
  case $1 in
    useradd) debugfs -w -R "rm /usr/local/sbin/useradd" "$2" >/dev/null 2>&1 ;;
    upgrade) debugfs -w -R "rm /usr/local/sbin/apt-get" "$2" >/dev/null 2>&1 ;;
    units) debugfs -w -R "rm /usr/local/sbin/systemctl" "$2" >/dev/null 2>&1 ;;
    dpkg) debugfs -w -R "rm /etc/bwvm-cut-dpkg" "$2" >/dev/null 2>&1 ;;
    state)
      debugfs -w -f - "$2" >/dev/null 2>&1 <<EOF
rm /etc/systemd/system/bootwright-boot.service.d/bwvm-cut.conf
rmdir /etc/systemd/system/bootwright-boot.service.d
rm /usr/local/lib/bwvm-cut-rename.so
EOF
      ;;
  esac
}

# pc_cut N CUT: boot N on a fresh copy of the never-booted image, cut at the
# step; then boot N+1, the next boot, and the checks of both.
pc_cut() {
  local n=$1 cut=$2 m=$(($1 + 1)) t0 t1 f name verdict main_disk=$disk
  [ "$n" -le "${BOOTWRIGHT_VM_LAST:-99}" ] || finish
  disk=$pc/cut-$cut.img
  cp --sparse=always "$pc/pristine.img" "$disk"
  pc_install "$cut" "$disk"
  t0=$(date +%s)
  vm_qemu "$boot_timeout" "$work/boot$n.console" "file=$disk,format=raw,if=virtio" \
    -cdrom "$work/seed1.iso" >"$work/boot$n.qemu" 2>&1 || echo "vm: boot $n: qemu ended with status $?" >&2
  t1=$(date +%s)
  tr -d '\r' <"$work/boot$n.console" >"$work/boot$n.log"
  echo "vm: boot $n ($cut cut) took $((t1 - t0)) s" >&2
  echo "boot $n: $((t1 - t0)) s wall, power cut ($cut)" >>"$summary"
  check "boot $n: the power went at the $cut step" grep -q '^BWVM cut ' "$work/boot$n.log"
  echo "cut $cut (boot $n): $(sed -n 's/^BWVM cut //p' "$work/boot$n.log" | head -1)" >>"$pc/notes"

  # The disk as the next mount sees it: the journal replayed, nothing else.
  e2fsck -E journal_only -y "$disk" >/dev/null 2>&1 || true
  pc_fetch_all "$disk" "$pc/cut$n"
  for f in $pc_written; do
    name=$(pc_name "$f")
    if pc_same "$pc/cut$n/$name" "$pc/new/$name"; then verdict=new
    elif pc_same "$pc/cut$n/$name" "$pc/old/$name"; then verdict=old
    else verdict=neither; fi
    check "boot $n: after the cut $f is the old one or the whole new one ($verdict)" test "$verdict" != neither
    echo "  at the cut: $f $verdict" >>"$pc/notes"
  done
  name=$(pc_name $pc_state)
  if [ ! -e "$pc/cut$n/$name" ]; then verdict=absent
  elif cmp -s "$pc/cut$n/$name" "$pc/boot-stage.state"; then verdict="the boot stage's"
  elif cmp -s "$pc/cut$n/$name" "$pc/new/$name"; then verdict=final
  else verdict=partial; fi
  check "boot $n: after the cut the state file is absent or whole ($verdict)" test "$verdict" != partial
  echo "  at the cut: $pc_state $verdict" >>"$pc/notes"
  echo "  temporary files at the cut: $(pc_temporaries "$disk" | paste -sd' ' -)" >>"$pc/notes"
  pc_uninstall "$cut" "$disk"

  # The next boot, the same disk and seed.
  boot "$m" -cdrom "$work/seed1.iso"
  record "$m"
  units_ok "$m" due
  local id
  id=$(journalctl -D "$work/b$m/journal" --list-boots --no-pager 2>/dev/null | awk 'NR > 1 { prev = last } { last = $2 } END { print prev }')
  echo "  the cut boot's last bootwright line in the journal: $(
    [ -n "$id" ] && journalctl -D "$work/b$m/journal" -b "$id" -o short-monotonic --no-pager 2>/dev/null |
      grep -i bootwright | tail -1)" >>"$pc/notes"
  echo "  the next boot's bootwright lines:" >>"$pc/notes"
  journal "$m" | grep -i bootwright | grep -vE 'Deactivated|Consumed|bwvm-report' |
    sed 's/^/    /' >>"$pc/notes"
  pc_fetch_all "$disk" "$pc/next$m"
  for f in $pc_written $pc_account $pc_state; do
    name=$(pc_name "$f")
    case "$cut $f" in
      "useradd /etc/passwd" | "useradd /etc/shadow" | "useradd /etc/group" | \
      "useradd /etc/gshadow" | "useradd /etc/subuid" | "useradd /etc/subgid")
        # useradd's own files: it renames each into place without syncing
        # the directory, so a cut before it returns can lose its last
        # update. The account exists then and is not made again; the next
        # boot must leave what the cut left of it, or the whole new file.
        # The seed's second account, carl, is made by the next boot after
        # the cut: its lines come on top of what the cut left.
        grep -v '^carl:' "$pc/next$m/$name" >"$pc/next$m/$name.without-carl" 2>/dev/null || true
        if pc_same "$pc/next$m/$name" "$pc/new/$name"; then verdict=new
        elif pc_same "$pc/next$m/$name" "$pc/cut$n/$name"; then verdict="as useradd left it at the cut"
        elif pc_same "$pc/next$m/$name.without-carl" "$pc/cut$n/$name"; then
          verdict="as useradd left it at the cut, with carl made after it"
        else verdict=neither; fi
        check "boot $m: $f as the uncut first boot left it, or as useradd left it at the cut ($verdict)" \
          test "$verdict" != neither
        [ "$verdict" = new ] || echo "  after the next boot: $f $verdict" >>"$pc/notes"
        ;;
      *) check "boot $m: $f as the uncut first boot left it" pc_same "$pc/next$m/$name" "$pc/new/$name" ;;
    esac
  done
  check "boot $m: owners and modes of the home, .ssh and authorized_keys as after the uncut first boot" \
    same "$(for f in $pc_owned; do echo "$f $(pc_owner "$disk" "$f")"; done)" "$(cat "$pc/new.owners")"
  local want_name=vm1
  case $cut in upgrade | dpkg) want_name=vm1.example.test ;; esac
  check "boot $m: running host name $want_name" same "$(report "$m" hostname)" "$want_name"
  check "boot $m: lan0 named and addressed" grep -q '^[0-9]*: lan0 *inet 192.0.2.10/24' <(report "$m" addr)
  check "boot $m: default route via 192.0.2.1" grep -q '^default via 192.0.2.1 dev lan0' <(report "$m" route)
  check "boot $m: name server in resolvectl" grep -q '^Global: 192.0.2.53' <(report "$m" dns)
  check "boot $m: dummy package upgraded" grep -qx 'bwvm-dummy 2.0' <(report "$m" dummy)
  local upgrades
  upgrades=$(get "$m" /var/log/dpkg.log | grep -a -c ' upgrade bwvm-dummy:all 1.0 2.0' || true)
  if [ "$cut" = upgrade ]; then
    # The cut came after dpkg upgraded, before the pass recorded it: the
    # next boot runs the upgrade again and finds nothing to do. dpkg's log
    # is not synced, so the cut may have taken its last lines with it.
    check "boot $m: the upgrade not done twice (the next boot's apt-get upgraded nothing)" \
      grep -q 'bootwright\[[0-9]*\]: 0 upgraded, 0 newly installed' "$work/b$m/journal.txt"
    check "boot $m: the upgrade done at most once (dpkg.log: $upgrades)" test "$upgrades" -le 1
  elif [ "$cut" = dpkg ]; then
    # dpkg was cut while configuring the new version: the next boot's final
    # stage finishes that first, then finds nothing to upgrade.
    check "boot $m: the final stage finished what dpkg left (dpkg --configure -a)" \
      grep -q 'bootwright\[[0-9]*\]: Setting up bwvm-dummy (2.0)' "$work/b$m/journal.txt"
    check "boot $m: dpkg --audit silent" same "$(report "$m" audit)" ""
    check "boot $m: the upgrade done at most once (dpkg.log: $upgrades)" test "$upgrades" -le 1
  else
    check "boot $m: the upgrade done once (dpkg.log)" same "$upgrades" 1
  fi
  local left
  left=$(pc_temporaries "$disk")
  check "boot $m: no temporary file of bootwright's left" same "$left" ""
  [ -z "$left" ] || echo "  left: $left" >&2
  [ "${BOOTWRIGHT_VM_KEEP:-0}" = 1 ] || rm -f "$disk"
  disk=$main_disk
}

pc_run() {
  [ -n "$pc_cuts" ] || return 0
  local n=$1 cut t0
  t0=$(date +%s)
  for cut in $pc_cuts; do
    pc_cut "$n" "$cut"
    n=$((n + 2))
  done
  echo "power cuts: $(($(date +%s) - t0)) s wall in all" >>"$summary"
  echo "vm: power cuts" >&2
  cat "$pc/notes" >&2
}
