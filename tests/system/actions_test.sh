#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# write_files, packages and runcmd on a new machine and after it: the boot
# stage writes its files (after the account, so that it can own one), the
# final stage installs the packages (apt-get is a stub), writes the deferred
# file and runs the commands once, in order, after the packages; a later
# pass writes, installs and runs nothing; an administrator's edit is left
# alone; a new instance-id runs the commands again; a failed command is not
# run again. Then hostile entries: a "..", a link in a parent directory,
# /proc, and a gzip bomb, none of which writes anything.
set -euo pipefail
source "$BW_SOURCE_DIR/tests/system/sandbox.sh"
sb_init
sb_stub apt-get dpkg systemctl networkctl

gz_b64=$(printf 'compressed\n' | gzip -9 | base64 -w0)
cat > "$SB/seed/user-data" <<EOF
#cloud-config
user: admin
write_files:
  - path: /etc/agent/agent.conf
    content: |
      token=1
    permissions: '0600'
  - path: /home/admin/notes.txt
    content: hello
    owner: admin:admin
  - path: /usr/local/bin/agent-start
    encoding: gz+b64
    content: $gz_b64
    permissions: '0755'
  - path: /etc/motd
    content: "appended\n"
    append: true
  - path: /etc/agent/after-packages
    content: "deferred\n"
    defer: true
packages:
  - curl
  - [jq, "1.6-2"]
runcmd:
  - echo "text \$(test -s $SB/log/apt-get.args && echo after-packages)" >> /run/order
  - [sh, -c, 'echo "list \$0" >> /run/order', "a b"]
EOF
printf 'instance-id: i-1\n' > "$SB/seed/meta-data"

script=$(cat <<'SCRIPT'
set -u
state=/var/lib/bootwright/cloud-init-data.yaml
printf 'welcome\n' > /etc/motd
install_line="install -y -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold curl jq=1.6-2"

# 1. The boot stage: the files of the boot stage, the deferred one not yet.
bw -stage boot
expect_eq "boot: exit status" "$rc" 0
expect_eq "boot: stderr" "$err" ""
expect_file /etc/agent/agent.conf $'token=1\n'
expect_mode /etc/agent/agent.conf 600
expect_mode /etc/agent 755
expect_eq "agent.conf owner" "$(stat -c %U:%G /etc/agent/agent.conf)" root:root
expect_file /home/admin/notes.txt hello
expect_eq "notes owner" "$(stat -c %U:%G /home/admin/notes.txt)" admin:admin
expect_mode /home/admin/notes.txt 644
expect_file /usr/local/bin/agent-start $'compressed\n'
expect_mode /usr/local/bin/agent-start 755
expect_file /etc/motd $'welcome\nappended\n'
[ ! -e /etc/agent/after-packages ] || { echo "FAIL: deferred file in the boot stage"; exit 1; }
[ ! -e /run/order ] || { echo "FAIL: runcmd in the boot stage"; exit 1; }
grep -q "^written_files:" $state || { echo "FAIL: no written_files"; cat $state; exit 1; }
! grep -q "token" $state || { echo "FAIL: content in the state"; exit 1; }

# 2. The final stage: packages, then the deferred file, then the commands.
bw -stage final
expect_eq "final: exit status" "$rc" 0
expect_eq "final: apt-get runs" "$(cat $SB/log/apt-get.args)" "update --error-on=any
$install_line"
expect_file /etc/agent/after-packages $'deferred\n'
expect_file /run/order $'text after-packages\nlist a b\n'
grep -qx "runcmd_instance: instance-id i-1" $state || { echo "FAIL: runcmd record"; cat $state; exit 1; }

# 3. A later pass of both stages: nothing written, installed or run again.
ino=$(stat -c %i /etc/agent/agent.conf)
saved=$(cat $state)
bw
expect_eq "later pass: exit status" "$rc" 0
expect_eq "later pass: stderr" "$err" ""
expect_eq "later pass: inode" "$(stat -c %i /etc/agent/agent.conf)" "$ino"
expect_file /etc/motd $'welcome\nappended\n'
expect_eq "later pass: apt-get runs" "$(cat $SB/log/apt-get.args)" "update --error-on=any
$install_line"
expect_file /run/order $'text after-packages\nlist a b\n'
expect_eq "later pass: state" "$(cat $state)" "$saved"

# 4. The administrator edits agent.conf; the seed then changes both it and
#    notes.txt: the edit stays, notes.txt is written anew.
printf 'token=by-hand\n' > /etc/agent/agent.conf
sed -i 's/token=1/token=2/; s/content: hello/content: hello again/' $SB/seed/user-data
bw -stage boot
expect_eq "edited: exit status" "$rc" 0
expect_eq "edited: stderr" "${err#* * }" "bootwright: write_files entry 1: /etc/agent/agent.conf was changed since it was written; left alone"
expect_file /etc/agent/agent.conf $'token=by-hand\n'
expect_file /home/admin/notes.txt "hello again"

# 5. A new instance: the commands run again, the packages are not installed
#    again.
printf 'instance-id: i-2\n' > $SB/seed/meta-data
bw -stage final
expect_eq "new instance: exit status" "$rc" 0
expect_file /run/order $'text after-packages\nlist a b\ntext after-packages\nlist a b\n'
expect_eq "new instance: apt-get runs" "$(cat $SB/log/apt-get.args)" "update --error-on=any
$install_line"

# 6. A failing command fails the stage, logged with its index and status;
#    the others run; the list is not run again.
printf 'instance-id: i-3\n' > $SB/seed/meta-data
sed -i 's/^  - echo "text/  - exit 3\n  - echo "text/' $SB/seed/user-data
rm /run/order
bw -stage final
expect_eq "failed command: exit status" "$rc" 1
expect_eq "failed command: last line" "$(printf '%s\n' "$err" | tail -n 1)" "bootwright: system backend: runcmd entry 1: exit status 3"
printf '%s\n' "$err" | grep -q "bootwright: runcmd entry 1: exit status 3$" || { echo "FAIL: no log line"; echo "$err"; exit 1; }
expect_file /run/order $'text after-packages\nlist a b\n'
bw -stage final
expect_eq "after the failure: exit status" "$rc" 0
expect_file /run/order $'text after-packages\nlist a b\n'

# 7. Hostile entries, each a seed of its own on a fresh state: refused,
#    nothing written outside its place.
mkdir -p /tmp/outside
ln -s /tmp/outside /etc/linked
hostile() {  # name, the entry's YAML lines, the error
  rm -f $state
  { printf '#cloud-config\nwrite_files:\n'; printf '%s\n' "$2"; } > $SB/seed/user-data
  bw -stage boot
  expect_eq "$1: exit status" "$rc" 1
  expect_eq "$1: stderr" "$err" "$3"
  [ -z "$(ls -A /tmp/outside)" ] || { echo "FAIL: $1 wrote outside"; exit 1; }
  [ ! -e $state ] || { echo "FAIL: $1 saved a state"; exit 1; }
}
hostile "dot-dot" "  - {path: /etc/../tmp/outside/x, content: x}" \
  'bootwright: system backend: write_files entry 1 (/etc/../tmp/outside/x): path "/etc/../tmp/outside/x" holds ".."'
hostile "link in a parent" "  - {path: /etc/linked/x, content: x}" \
  'bootwright: system backend: write_files entry 1 (/etc/linked/x): /etc/linked is a symbolic link, which /etc/linked/x is not written through'
hostile "proc" "  - {path: /proc/sys/kernel/core_pattern, content: '|/tmp/outside/x'}" \
  'bootwright: system backend: write_files entry 1 (/proc/sys/kernel/core_pattern): path "/proc/sys/kernel/core_pattern" is under /proc'
bomb=$(head -c 200M /dev/zero | gzip -1 | base64 -w0)
hostile "gzip bomb" "  - {path: /etc/bomb, encoding: gz+b64, content: $bomb}" \
  'bootwright: loading cloud-init data: parsing user-data: yaml: line 3: write_files entry 1: content expands to more than 16777216 bytes'
[ ! -e /etc/bomb ] || { echo "FAIL: the bomb wrote a file"; exit 1; }
SCRIPT
)
sb_run "$script"
echo PASS
