#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The pass from end to end: the command line, the no-drive case, the state
# file, a drive that cannot be read, and hostile YAML.
set -euo pipefail
source "$(dirname "$0")/sandbox.sh"
sb_init
sb_stub systemctl networkctl apt-get
cat > "$SB/none.yaml" <<'YAML'
network: {backend: none}
system: {backend: none}
user: {backend: none}
YAML
printf '#cloud-config\nfqdn: a.b.c\n' > "$SB/seed/user-data"

sb_run '
set -u
usage="Usage of $BOOTWRIGHT:
  -config string
    	path to the bootwright config file (default \"/etc/bootwright.yaml\")
  -stage string
    	which part of a pass to run: \"boot\" (network, FQDN, user; no network needed), \"final\" (package upgrade only; needs a working network), or \"\" for both
  -state string
    	path to the bootwright state file (default \"/var/lib/bootwright/cloud-init-data.yaml\")"

# Command line.
bw -h
expect_eq "-h status" "$rc" 0
expect_eq "-h text" "$err" "$usage"
bw -x
expect_eq "undefined flag status" "$rc" 2
expect_eq "undefined flag text" "$err" "flag provided but not defined: -x
$usage"
bw -stage final -state
expect_eq "missing argument status" "$rc" 2
expect_eq "missing argument text" "$err" "flag needs an argument: -state
$usage"
bw ---x
expect_eq "bad syntax" "$err" "bad flag syntax: ---x
$usage"
bw -stage Boot -config /nonexistent/dir/x.yaml
expect_eq "unknown stage status" "$rc" 1
expect_eq "unknown stage text" "$err" "bootwright: unknown stage \"Boot\" (want \"boot\", \"final\", or empty for both)"

# No drive: one log line, exit 0, no state file; the config is read first.
remove_seed
bw -config "$SB/none.yaml"
expect_eq "no drive status" "$rc" 0
expect_eq "no drive stdout" "$out" ""
[[ "$err" =~ ^[0-9]{4}/[0-9]{2}/[0-9]{2}\ [0-9]{2}:[0-9]{2}:[0-9]{2}\ bootwright:\ no\ cloud-init\ data\ source\ found\ \(looked\ for\ \[/dev/disk/by-label/cidata\ /dev/disk/by-label/CIDATA\ /dev/sr0\ /dev/sr1\]\)\;\ nothing\ to\ do$ ]] ||
  { echo "FAIL: no-drive log line: $err" >&2; exit 1; }
[ ! -e /var/lib/bootwright/cloud-init-data.yaml ] || { echo "FAIL: state written without a drive" >&2; exit 1; }
echo "network: [x" > "$SB/bad.yaml"
bw -config "$SB/bad.yaml"
expect_eq "bad config without drive" "$rc" 1
[[ "$err" == "bootwright: loading config: parsing config $SB/bad.yaml: "* ]] ||
  { echo "FAIL: bad config message: $err" >&2; exit 1; }
printf "network:\n  backend: Systemd\nuser:\n  backend: bogus\n" > "$SB/invalid.yaml"
bw -config "$SB/invalid.yaml"
expect_eq "invalid kind" "$err" "bootwright: loading config: network: invalid backend \"Systemd\""

# A seed: the state file is the ten lines, mode 0600 in a 0700 directory.
present_seed
rmdir /var/lib/bootwright
bw -config "$SB/none.yaml" -stage boot
expect_eq "first pass status ($err)" "$rc" 0
expect_eq "first pass output" "$out$err" ""
expect_file /var/lib/bootwright/cloud-init-data.yaml "user_data:
    fqdn: a.b.c
    package_upgrade: false
    password: \"\"
    ssh_authorized_keys: []
    user: \"\"
network_config:
    version: 0
    config: []
package_upgrade_applied: false
"
expect_mode /var/lib/bootwright 700
expect_mode /var/lib/bootwright/cloud-init-data.yaml 600
[ ! -e /var/lib/bootwright/cloud-init-data.yaml.tmp ] || { echo "FAIL: temporary file left" >&2; exit 1; }
expect_eq "mount points left" "$(ls "$TMPDIR")" ""

# A second identical pass writes the identical file.
cp /var/lib/bootwright/cloud-init-data.yaml "$SB/first"
bw -config "$SB/none.yaml"
expect_eq "second pass" "$rc" 0
cmp "$SB/first" /var/lib/bootwright/cloud-init-data.yaml || { echo "FAIL: second pass changed the state" >&2; exit 1; }

# A state path that is a directory, and a state file of the wrong shape.
bw -config "$SB/none.yaml" -state /var/lib
expect_eq "state dir status" "$rc" 1
[[ "$err" == "bootwright: loading state: reading state /var/lib: "* ]] || { echo "FAIL: $err" >&2; exit 1; }
# A FIFO or a device at the configuration or state path, or behind a link
# there, fails at once: nothing waits for a writer or reads an endless stream.
mkfifo "$SB/fifo"
ln -s "$SB/fifo" "$SB/fifo-link"
ln -s /dev/zero "$SB/zero-link"
while IFS="|" read -r flag path what; do
  rc=0
  timeout 20 "$BOOTWRIGHT" -config "$SB/none.yaml" "$flag" "$path" 2> "$SB/err" || rc=$?
  expect_eq "$what $path: status" "$rc" 1
  expect_eq "$what $path: stderr" "$(cat "$SB/err")" \
    "bootwright: loading $what: reading $what $path: read $path: not a regular file"
done <<LIST
-config|$SB/fifo|config
-state|$SB/fifo-link|state
-state|$SB/zero-link|state
LIST
echo "[1, 2]" > "$SB/list-state.yaml"
bw -config "$SB/none.yaml" -state "$SB/list-state.yaml"
[[ "$err" == "bootwright: loading state: parsing state $SB/list-state.yaml: "* ]] || { echo "FAIL: $err" >&2; exit 1; }
expect_eq "mount points left after failure" "$(ls "$TMPDIR")" ""

# A drive without user-data fails, and the mount point is gone.
rm "$SB/seed/user-data"
bw -config "$SB/none.yaml"
expect_eq "no user-data status" "$rc" 1
[[ "$err" == "bootwright: loading cloud-init data: reading user-data $TMPDIR/bootwright-"*"/user-data: "* ]] ||
  { echo "FAIL: no user-data message: $err" >&2; exit 1; }
expect_eq "mount points left without user-data" "$(ls "$TMPDIR")" ""
expect_eq "still mounted" "$(grep -c "$TMPDIR" /proc/self/mounts || true)" 0

# Hostile YAML fails at once with a clear message.
python3 -c "print(\"[\" * 1000000)" > "$SB/seed/user-data"
start=$(date +%s%N)
bw -config "$SB/none.yaml"
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
expect_eq "deep nesting status" "$rc" 1
[[ "$err" == "bootwright: loading cloud-init data: parsing user-data: "* ]] || { echo "FAIL: $err" >&2; exit 1; }
# A guard against a hang (unchecked, such input runs for many minutes), not
# a timing: a busy machine may take a few seconds. BW_SLOWDOWN: how many
# times slower the binary under test runs (sanitizers).
(( elapsed < 30000 * ${BW_SLOWDOWN:-1} )) || { echo "FAIL: deep nesting took ${elapsed}ms" >&2; exit 1; }
printf "fqdn: &a [*a]\n" > "$SB/seed/user-data"
bw -config "$SB/none.yaml"
[[ "$rc" == 1 && "$err" == "bootwright: loading cloud-init data: parsing user-data: "* ]] || { echo "FAIL: alias cycle: $err" >&2; exit 1; }
echo "pass_test: ok"
'
