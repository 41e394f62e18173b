#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpus under fuzz/corpus/. Run from anywhere; the files
are committed, so this only needs running after a change here.

Targets whose input is split with FuzzedDataProvider take texts from the
front (each ended by a backslash and one other byte) and numbers and
booleans from the back, one byte each; Provider builds such inputs."""
import os
import pathlib
import subprocess
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent
EXAMPLES = ROOT.parent / "examples" / "seed"
EXAMPLES_V2 = ROOT.parent / "examples" / "seed-v2"


class Provider:
    def __init__(self):
        self.front = b""
        self.back = b""

    def text(self, s):
        self.front += s.replace(b"\\", b"\\\\") + b"\\\n"
        return self

    def byte(self, n):
        self.back = bytes([n]) + self.back  # read from the end first
        return self

    def rest(self, s):
        self.front += s
        return self

    def bytes(self):
        return self.front + self.back


USER_DATA = (EXAMPLES / "user-data").read_bytes()
NETWORK_CONFIG = (EXAMPLES / "network-config").read_bytes()
NETWORK_CONFIG_V2 = (EXAMPLES_V2 / "network-config").read_bytes()

STATE = b"""user_data:
    fqdn: web1.example.internal
    package_upgrade: true
    password: "$6$salt$hash"
    ssh_authorized_keys:
        - ssh-ed25519 AAAAkey1 alice@laptop
    user: alice
network_config:
    version: 1
    config:
        -   type: physical
            name: lan0
            mac_address: "52:54:00:12:34:56"
            subnets:
                -   type: static6
                    address: "2001:db8::10"
                    netmask: "64"
        -   type: nameserver
            address:
                - 192.0.2.53
package_upgrade_applied: true
"""

ANCHORS = b"""base: &b {type: dhcp}
list: &l [*b, *b, *b]
more: [*l, *l, "quoted \\x41 \\u00e9", 'single', !!str 12, 0x1F, ~]
? complex key
: |
  literal
  block
folded: >-
  two
  lines
"""

seeds = {
    "yaml": {
        "user-data": b"\0" + USER_DATA,
        "network-config": b"\0" + NETWORK_CONFIG,
        "anchors": b"\0" + ANCHORS,
        "anchors-tight": b"\1" + ANCHORS,
        "deep-tight": b"\1" + b"[[[[{a: [b]}]]]]",
    },
    "userdata": {
        "example": USER_DATA,
        "flow": b'#cloud-config\n{fqdn: "a.b", user: "0", password: "", '
                b"ssh_authorized_keys: [k1, 'k 2', \"k\\t3\"], package_upgrade: off}\n",
        "no-header": b"user: bob\npackage_upgrade: yes\nunknown: {x: 1}\n",
    },
    "network": {
        "example": NETWORK_CONFIG,
        "several": b"""version: 1
config:
  - {type: physical, name: eth0, mac_address: "AA:BB:CC:00:11:22",
     subnets: [{type: dhcp}, {type: dhcp6}]}
  - type: physical
    mac_address: "aa:bb:cc:00:11:33"
    subnets:
      - {type: static, address: 10.0.0.2, netmask: 255.255.0.0, gateway: 10.0.0.1}
      - {type: static6, address: "2001:db8::2", netmask: "48"}
      - {type: static, address: 10.1.0.2}
  - {type: nameserver, address: [1.1.1.1, "2606:4700::1111"], search: [a.example, b.example]}
""",
        "empty": b"",
        "v2-example": NETWORK_CONFIG_V2,
        "v2-not-applied": b"""version: 2
renderer: NetworkManager
bonds: {bond0: {interfaces: [eth0]}}
ethernets:
  renderer: networkd
  eth0:
    match: {name: "en*", driver: virtio_net}
  eth1:
    match: {macaddress: "52:54:00:00:00:01", name: eth1}
    set-name: lan1
    mtu: 9000
    dhcp4: yes
    dhcp6: true
    addresses:
      - "2001:db8::1/64"
      - 192.0.2.1/24: {label: "lan1:0", lifetime: 0}
    gateway4: 192.0.2.254
    routes:
      - {to: default, via: 192.0.2.253, metric: 100}
      - {to: "::/0", via: "2001:db8::fffe"}
      - {to: 10.0.0.0/8, via: 192.0.2.252}
    nameservers: {addresses: [192.0.2.53], search: [a.example], options: [x]}
  "!eth2": {dhcp4: true}
  eth3: {dhcp-4: true}
""",
        "v2-wrapped-disabled": b"network:\n  config: disabled\n",
    },
    "state": {
        "full": STATE,
        "null": b"user_data: null\nnetwork_config: ~\npackage_upgrade_applied: false\n",
    },
    "config": {
        "shipped": (ROOT.parent / "dist" / "bootwright.yaml").read_bytes(),
        "custom": b"network: {backend: custom, custom-backend: /usr/local/sbin/net}\n"
                  b"system: {backend: none}\nuser: {backend: builtin, default-user: alice}\n",
        "invalid": b"user:\n  backend: custom\n",
    },
    "resolved": {
        "debian": Provider().byte(1)
        .text(b"#  This file is part of systemd.\n[Resolve]\n#DNS=\n#FallbackDNS=\n"
              b"#Domains=\n#DNSSEC=no\n")
        .byte(1).byte(2).text(b"192.0.2.53").text(b"2001:db8::53").byte(1).text(b"example.internal")
        .bytes(),
        "two-sections": Provider().byte(1)
        .text(b"[Other]\nDNS=keep\n\n[Resolve]\r\nDNS=old\nDomains=old\n[Tail]\nx=1")
        .byte(2).byte(1).text(b"10.0.0.1").byte(0).byte(0).byte(1).text(b"a.b")
        .bytes(),
        "missing": Provider().byte(0).byte(1).byte(1).text(b"9.9.9.9").byte(0).bytes(),
        "bad-value": Provider().byte(1).text(b"[Resolve]\n")
        .byte(1).byte(1).text(b"1.1.1.1\nDNS=evil").byte(0).bytes(),
    },
    "hosts": {
        "debian": Provider().byte(1)
        .text(b"127.0.0.1\tlocalhost\n127.0.1.1\told.example old\n\n"
              b"# IPv6\n::1     localhost ip6-localhost ip6-loopback\r\n")
        .byte(0).rest(b"web1.example.internal").bytes(),
        "no-host-line": Provider().byte(1).text(b"127.0.0.1 localhost")
        .byte(0).rest(b"db").bytes(),
        "missing": Provider().byte(0).rest(b"a.b.c").bytes(),
    },
    "prefix": {
        "mask": b"\0255.255.255.0",
        "non-contiguous": b"\0255.0.255.0",
        "mapped": b"\0::ffff:255.255.240.0",
        "length": b"\1" + b"48",
        "empty": b"\1",
        "leading-zero": b"\0255.255.255.00",
    },
    "flags": {
        "all": b"-config\0/etc/x.yaml\0--state=/tmp/s\0-stage\0boot\0rest\0-x",
        "dashdash": b"--\0-config\0x",
        "help": b"-h",
        "unknown": b"-nope=1",
        "missing": b"-state",
    },
    "keys": {
        "existing": Provider().byte(1)
        .text(b"ssh-ed25519 AAAAkey1 alice@laptop\n# comment\n\nssh-rsa AAAAkey2")
        .byte(3).text(b"ssh-ed25519 AAAAkey1 other comment").byte(1)
        .text(b"  ssh-ed25519 AAAAkey3 new  ").byte(1)
        .text(b"   ").byte(1).bytes(),
        "fresh": Provider().byte(0).byte(2).text(b"ssh-rsa AAAAx a").byte(1)
        .text(b"ssh-rsa AAAAx b").byte(1).bytes(),
        "line-break": Provider().byte(0).byte(1).text(b"ssh-rsa A\nssh-rsa B").byte(1).bytes(),
    },
}



def images():
    """Seed images as the image target takes them (see image_fuzz.cc): an
    ISO 9660 image after its system area, a FAT image, each without the
    zeros at its end. Made with genisoimage, mkfs.fat and mcopy."""
    out = {}
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        seed = tmp / "seed"
        seed.mkdir()
        (seed / "user-data").write_bytes(USER_DATA)
        (seed / "network-config").write_bytes(NETWORK_CONFIG)
        joliet = tmp / "joliet"
        joliet.mkdir()
        (joliet / "user-data").write_bytes(b"#cloud-config\nfqdn: a.example.org\n")
        (joliet / "r\u00e9sum\u00e9.txt").write_bytes(b"notes\n")
        for name, flags, tree in (("iso-seed", ["-R", "-J"], seed),
                                  ("iso-joliet-only", ["-J"], joliet)):
            iso = tmp / (name + ".iso")
            subprocess.run(["genisoimage", "-quiet", *flags, "-V", "cidata",
                            "-o", str(iso), str(tree)], check=True)
            out[name] = b"\0" + iso.read_bytes()[16 * 2048:].rstrip(b"\0")
        fat = tmp / "seed.img"
        subprocess.run(["mkfs.fat", "-C", "-r", "16", "-n", "CIDATA", str(fat), "64"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["mcopy", "-i", str(fat), str(seed / "user-data"),
                        str(seed / "network-config"), "::/"], check=True, env=env)
        out["fat-seed"] = b"\1" + fat.read_bytes().rstrip(b"\0")
    return out


seeds["image"] = images()

for target, files in seeds.items():
    d = ROOT / "corpus" / target
    d.mkdir(parents=True, exist_ok=True)
    for name, data in files.items():
        (d / name).write_bytes(data)
