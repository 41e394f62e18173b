// SPDX-License-Identifier: Apache-2.0
#include "internal/seed/render.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>

#include "internal/cloudinit/datasource.h"
#include "internal/platform/dirs.h"
#include "internal/platform/process.h"
#include "internal/platform/root.h"
#include "internal/platform/sha256.h"
#include "internal/platform/testing.h"
#include "internal/seed/render_internal.h"
#include "internal/state/state.h"

namespace bootwright::seed {
namespace {

constexpr char kSample[] = BW_SOURCE_DIR "/examples/seed";
constexpr char kHeader[] =
    "# The programs a pass of the builtin backends would run, in order\n"
    "# (bootwright-seed render). A password hash shows only its kind.\n";

class RenderTest : public testing::TempDirTest {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::MkdirAll(Path("root/etc"), 0755)); }
  std::string Root(std::string_view rel) const { return Path("root/" + std::string(rel)); }
  Rendered Run(const std::string& seed, const std::string& state = "") {
    auto r = Render(seed, Path("root"), state);
    EXPECT_TRUE(r) << r.error().message();
    if (!r) return {};
    EXPECT_EQ(testing::ReadText(Root("plan.txt")), r->plan);
    return *r;
  }
  // A seed of its own that holds only user-data with that text.
  std::string UserDataSeed(std::string_view user_data) {
    EXPECT_TRUE(platform::MkdirAll(Path("seed"), 0755));
    testing::WriteText(Path("seed/user-data"), user_data);
    return Path("seed");
  }
  // The message of the error the pass stops on; empty when it goes through.
  static std::string StopMessage(const Rendered& r) {
    return r.stopped ? r.stopped->message() : "";
  }
};

// A first pass on the sample seed, on a machine whose root holds a hosts
// file, a Debian marker, no account yet, and the interface of the seed's
// MAC address under its first name, down.
TEST_F(RenderTest, FirstPass) {
  testing::WriteText(Root("etc/hosts"), "127.0.0.1\tlocalhost\n");
  testing::WriteText(Root("etc/debian_version"), "12.5\n");
  ASSERT_TRUE(platform::MkdirAll(Root("sys/class/net/ens3"), 0755));
  testing::WriteText(Root("sys/class/net/ens3/address"), "52:54:00:12:34:56\n");
  testing::WriteText(Root("sys/class/net/ens3/flags"), "0x1002\n");
  Rendered r = Run(kSample);
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.plan, std::string(kHeader) +
                        "hostname web1\n"
                        "useradd -m alice\n"
                        "chpasswd -e\n"
                        "    stdin: alice:$6$...\n"
                        "udevadm control --reload\n"
                        "udevadm trigger --action=add --subsystem-match=net "
                        "/sys/class/net/ens3\n"
                        "systemctl try-reload-or-restart --no-block systemd-resolved.service\n"
                        "systemctl enable --now --no-reload --no-block systemd-networkd.service\n"
                        "systemctl is-active --quiet systemd-networkd.service\n"
                        "udevadm wait --timeout=30 /sys/class/net/lan0\n"
                        "networkctl reload\n"
                        "apt-get update --error-on=any\n"
                        "    env: DEBIAN_FRONTEND=noninteractive\n"
                        "apt-get dist-upgrade -y -o Dpkg::Options::=--force-confdef "
                        "-o Dpkg::Options::=--force-confold\n"
                        "    env: DEBIAN_FRONTEND=noninteractive\n");
  EXPECT_EQ(testing::ReadText(Root("etc/hostname")), "web1.example.internal\n");
  EXPECT_EQ(testing::ReadText(Root("etc/hosts")),
            "127.0.0.1\tlocalhost\n127.0.1.1\tweb1.example.internal web1\n");
  EXPECT_EQ(testing::ReadText(Root("etc/systemd/network/70-cloud-init-525400123456.link")),
            "[Match]\nMACAddress=52:54:00:12:34:56\n\n[Link]\nName=lan0\n");
  EXPECT_EQ(testing::ReadText(Root("etc/systemd/network/70-cloud-init-525400123456.network")),
            "[Match]\nMACAddress=52:54:00:12:34:56\n\n[Network]\nGateway=192.0.2.1\n\n"
            "[Address]\nAddress=192.0.2.10/24\n");
  EXPECT_EQ(testing::ReadText(Root("etc/systemd/resolved.conf")),
            "[Resolve]\nDNS=192.0.2.53\nDomains=example.internal\n");
  const std::string keys = testing::ReadText(Root("home/alice/.ssh/authorized_keys"));
  EXPECT_NE(keys.find("alice@laptop\n"), std::string::npos) << keys;
  EXPECT_NE(keys.find("alice@desktop\n"), std::string::npos) << keys;

  // Programs run for real again afterwards.
  platform::Outcome o = platform::RunCommand({.program = "sh", .args = {"-c", "echo ran"}});
  EXPECT_EQ(o.output, "ran\n");
}

// A users list with passwords in clear text: the plan shows every program
// with the hashes by their kind, and no file under the root holds a clear
// text.
TEST_F(RenderTest, UsersListAndClearText) {
  testing::WriteText(Root("etc/group"), "root:x:0:\nsudo:x:27:\nadm:x:4:\n");
  testing::WriteText(Root("etc/sudoers"), "");
  Rendered r = Run(UserDataSeed(
      "#cloud-config\n"
      "user: admin\n"
      "password: AdminClear1\n"
      "users:\n"
      "  - default\n"
      "  - name: alice\n"
      "    groups: [adm, devs]\n"
      "    sudo: ALL=(ALL) NOPASSWD:ALL\n"
      "    homedir: /srv/alice\n"
      "    plain_text_passwd: AliceClear2\n"
      "    lock_passwd: false\n"
      "    ssh_authorized_keys: [ssh-ed25519 AAAA alice@x]\n"
      "chpasswd: {expire: false, list: \"root:RootClear3\"}\n"));
  EXPECT_EQ(StopMessage(r), "");
  const std::string plan = std::regex_replace(
      r.plan, std::regex("\\.90-bootwright\\.[0-9]+\\.tmp"), ".90-bootwright.tmp");
  EXPECT_EQ(plan, std::string(kHeader) +
                      "useradd -m admin\n"
                      "usermod -a -G sudo admin\n"
                      "chpasswd -e\n"
                      "    stdin: admin:$y$...\n"
                      "useradd -m -d /srv/alice alice\n"
                      "groupadd devs\n"
                      "usermod -a -G adm,devs alice\n"
                      "chpasswd -e\n"
                      "    stdin: alice:$y$...\n"
                      "chpasswd -e\n"
                      "    stdin: root:$y$...\n"
                      "visudo -cf " + Root("etc/sudoers.d/.90-bootwright.tmp") + "\n"
                      "systemctl enable --now --no-reload --no-block systemd-networkd.service\n");
  EXPECT_EQ(testing::ReadText(Root("etc/sudoers.d/90-bootwright")),
            "# Written by bootwright from the seed's accounts; replaced whole when they change.\n"
            "alice ALL=(ALL) NOPASSWD:ALL\n");
  EXPECT_EQ(testing::ReadText(Root("srv/alice/.ssh/authorized_keys")), "ssh-ed25519 AAAA alice@x\n");
  for (const auto& e : std::filesystem::recursive_directory_iterator(Root(""))) {
    if (!e.is_regular_file()) continue;
    const std::string text = testing::ReadText(e.path());
    for (const char* secret : {"AdminClear1", "AliceClear2", "RootClear3"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << e.path();
    }
  }
}

// The pass after a successful one on the same seed: nothing changed, so
// only the enable runs and no file is written.
TEST_F(RenderTest, FromState) {
  auto data = cloudinit::LoadFromDir(kSample);
  ASSERT_TRUE(data);
  state::State st;
  st.UserData = data->UserData;
  st.NetworkConfig = data->NetworkConfig;
  st.PackageUpgradeApplied = true;
  ASSERT_TRUE(state::Save(Path("state.yaml"), st));
  // The account that pass made, and its home.
  testing::WriteText(Root("etc/passwd"), "alice:x:1001:1001::/home/alice:/bin/sh\n");
  std::filesystem::create_directories(Root("home/alice"));
  Rendered r = Run(kSample, Path("state.yaml"));
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.plan, std::string(kHeader) +
                        "systemctl enable --now --no-reload --no-block systemd-networkd.service\n");
  EXPECT_FALSE(platform::Exists(Root("etc/hostname")));
  EXPECT_FALSE(platform::Exists(Root("etc/systemd/network")));
}

// Without user, the account of the default user id comes from root's
// /etc/passwd; without it there, the pass stops where a pass would.
TEST_F(RenderTest, DefaultUser) {
  const std::string seed =
      UserDataSeed("password: \"!$y$j9T$salt$hash\"\nssh_authorized_keys: [ssh-rsa AAAA x]\n");

  Rendered stopped = Run(seed);
  EXPECT_EQ(StopMessage(stopped),
            "user backend: resolving default-user uid 1000: user: unknown userid 1000");
  EXPECT_EQ(stopped.plan, std::string(kHeader) +
                              "# The pass stops here: user backend: resolving default-user "
                              "uid 1000: user: unknown userid 1000\n");

  testing::WriteText(Root("etc/passwd"),
                     "root:x:0:0:root:/root:/bin/bash\n"
                     "debian:x:1000:1000:Debian:/home/debian:/bin/bash\n");
  std::filesystem::create_directories(Root("home/debian"));
  Rendered r = Run(seed);
  EXPECT_EQ(StopMessage(r), "");
  EXPECT_EQ(r.plan, std::string(kHeader) +
                        "chpasswd -e\n"
                        "    stdin: debian:!$y$...\n"
                        "systemctl enable --now --no-reload --no-block systemd-networkd.service\n");
  EXPECT_EQ(testing::ReadText(Root("home/debian/.ssh/authorized_keys")), "ssh-rsa AAAA x\n");

  // An account of root's without its home gets one first, as on a machine.
  std::filesystem::remove_all(Root("home/debian"));
  Rendered homeless = Run(seed);
  EXPECT_EQ(StopMessage(homeless), "");
  EXPECT_TRUE(homeless.plan.starts_with(std::string(kHeader) + "mkhomedir_helper debian\n"))
      << homeless.plan;
}

// A user name that would put the home directory outside root fails as
// useradd fails, and nothing lands outside root.
TEST_F(RenderTest, UserNameOutsideRoot) {
  Rendered r =
      Run(UserDataSeed("user: ../../../escaped\nssh_authorized_keys: [ssh-rsa AAAA x]\n"));
  EXPECT_EQ(StopMessage(r),
            "user backend: user ../../../escaped: useradd: exit status 3: useradd: invalid "
            "user name '../../../escaped'\n");
  EXPECT_FALSE(platform::Exists(Path("escaped")));
}

// A root as an image being built has it: /etc/hostname an absolute link,
// resolved.conf one too, /etc/hosts a relative link with ".." past the root,
// a home directory in /etc/passwd with ".." past the root, and plan.txt a
// link out. Each resolved from the machine's own "/" would lead to a file of
// outside, beside the root; inside the root, each leads to the root's own
// copy, and outside stays as it was.
TEST_F(RenderTest, LinksAndDotDotStayInsideTheRoot) {
  namespace fs = std::filesystem;
  const std::string outside = Path("outside");
  fs::create_directories(outside);
  for (const char* f : {"hostname", "resolved.conf", "hosts", "plan.txt"}) {
    testing::WriteText(outside + "/" + f, "outside's own\n");
  }
  const std::string before = testing::ReadText(outside + "/hosts");
  const auto snapshot = testing::Snapshot(outside);

  const std::string dir = Path("img/root");
  fs::create_directories(dir + "/etc/systemd");
  // Where the absolute links lead inside the root.
  fs::create_directories(dir + outside);
  fs::create_directories(dir + "/outside");
  fs::create_symlink(outside + "/hostname", dir + "/etc/hostname");
  fs::create_symlink(outside + "/resolved.conf", dir + "/etc/systemd/resolved.conf");
  fs::create_symlink("../../../outside/hosts", dir + "/etc/hosts");
  fs::create_symlink("../../outside/plan.txt", dir + "/plan.txt");
  testing::WriteText(dir + "/etc/passwd", "alice:x:1001:1001::/../../outside/home:/bin/sh\n");

  auto r = Render(kSample, dir, "");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(StopMessage(*r), "");

  EXPECT_EQ(testing::Snapshot(outside), snapshot);
  EXPECT_EQ(testing::ReadText(outside + "/hosts"), before);
  EXPECT_FALSE(fs::exists(outside + "/home"));

  EXPECT_EQ(testing::ReadText(dir + outside + "/hostname"), "web1.example.internal\n");
  EXPECT_EQ(testing::ReadText(dir + outside + "/resolved.conf"),
            "[Resolve]\nDNS=192.0.2.53\nDomains=example.internal\n");
  EXPECT_EQ(testing::ReadText(dir + "/outside/hosts"),
            "127.0.1.1\tweb1.example.internal web1\n");
  EXPECT_EQ(testing::ReadText(dir + "/outside/plan.txt"), r->plan);
  EXPECT_TRUE(r->plan.find("mkhomedir_helper alice\n") != std::string::npos) << r->plan;
  const std::string keys = testing::ReadText(dir + "/outside/home/.ssh/authorized_keys");
  EXPECT_NE(keys.find("alice@laptop\n"), std::string::npos) << keys;
  for (const char* link : {"/etc/hostname", "/etc/systemd/resolved.conf", "/etc/hosts",
                           "/plan.txt"}) {
    EXPECT_TRUE(fs::is_symlink(dir + link)) << link;
  }
}

// Every file read inside the root is read only when it is a regular file,
// opened without waiting and within a size: a FIFO where the hosts file,
// resolved.conf or a sysfs attribute should be does not hold the render,
// nor does a link to a device node that never ends (dev/zero in the root)
// run it out of memory, nor is a huge file read whole. The hosts file and
// resolved.conf are refused where a pass would refuse them; an attribute
// that cannot be read is no interface, as on a machine.
TEST_F(RenderTest, ReadsInsideTheRootAreBounded) {
  const bool nodes = ::geteuid() == 0;  // mknod needs root
  static const struct {
    const char* name;
    const char* file;  // in the root
    const char* what;  // "fifo", "zero" (a link to the root's dev/zero), "huge"
    const char* stop;  // after the root's path of file
  } kCases[] = {
      {"hosts FIFO", "etc/hosts", "fifo", ": not a regular file"},
      {"hosts zero", "etc/hosts", "zero", ": not a regular file"},
      {"hosts huge", "etc/hosts", "huge", ": file larger than 67108864 bytes"},
      {"resolved.conf FIFO", "etc/systemd/resolved.conf", "fifo", ": not a regular file"},
      {"resolved.conf zero", "etc/systemd/resolved.conf", "zero", ": not a regular file"},
      {"resolved.conf huge", "etc/systemd/resolved.conf", "huge",
       ": file larger than 1048576 bytes"},
      {"address FIFO", "sys/class/net/ens3/address", "fifo", nullptr},
      {"address zero", "sys/class/net/ens3/address", "zero", nullptr},
      {"flags FIFO", "sys/class/net/ens3/flags", "fifo", nullptr},
      {"passwd FIFO", "etc/passwd", "fifo", nullptr},
      {"passwd zero", "etc/passwd", "zero", nullptr},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (std::string_view(c.what) == "zero" && !nodes) continue;
    const std::string dir = Path("bounded" + std::to_string(n++));
    std::filesystem::create_directories(dir + "/etc/systemd");
    std::filesystem::create_directories(dir + "/sys/class/net/ens3");
    std::filesystem::create_directories(dir + "/dev");
    testing::WriteText(dir + "/sys/class/net/ens3/address", "52:54:00:12:34:56\n");
    testing::WriteText(dir + "/sys/class/net/ens3/flags", "0x1002\n");
    const std::string file = dir + "/" + c.file;
    std::filesystem::remove(file);
    const std::string what = c.what;
    if (what == "fifo") {
      ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    } else if (what == "zero") {
      ASSERT_EQ(::mknod((dir + "/dev/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
      const std::string up = std::string(c.file).starts_with("sys/") ? "../../../../"
                             : std::string(c.file).starts_with("etc/systemd/") ? "../../"
                                                                                 : "../";
      std::filesystem::create_symlink(up + "dev/zero", file);
    } else {
      testing::WriteText(file, "");
      std::filesystem::resize_file(file, std::uintmax_t{1} << 30);  // sparse
    }
    auto r = testing::WithinSeconds(10, [&] { return Render(kSample, dir, ""); },
                                    what == "fifo" ? file : "");
    ASSERT_TRUE(r.has_value()) << "still reading after 10 s";
    ASSERT_TRUE(*r) << (*r).error().message();
    const Rendered& rendered = **r;
    if (c.stop != nullptr) {
      ASSERT_TRUE(rendered.stopped);
      EXPECT_TRUE(rendered.stopped->message().ends_with("read " + file + c.stop))
          << rendered.stopped->message();
    } else {
      EXPECT_EQ(StopMessage(rendered), "");
    }
  }
}

// A mount inside the root (a home bind-mounted from the machine, as chroots
// have it; /etc; a single file; the user database) is never read nor
// written through: render refuses at the first path that would cross it,
// says so, and ends plan.txt with it. A mount at sys is read as no
// interfaces, as a machine without them. What is mounted stays as it was.
TEST_F(RenderTest, NeverCrossesAMountInTheRoot) {
  if (!testing::PrivateMounts()) GTEST_SKIP() << "needs root to mount";
  static const struct {
    const char* name;
    const char* at;      // the mount point in the root
    const char* refused;  // the refusal after "...: "; nullptr: renders
  } kCases[] = {
      {"home", "home",
       "user backend: user alice: stat ROOT/home/alice: Invalid cross-device link"},
      {"etc", "etc", "mkdir ROOT/etc/systemd: Invalid cross-device link"},
      {"hosts file", "etc/hosts",
       "system backend: setting fqdn: open ROOT/etc/hosts: Invalid cross-device link"},
      {"passwd file", "etc/passwd", "open ROOT/etc/passwd: Invalid cross-device link"},
      {"key file", "home/alice/.ssh/authorized_keys",
       "user backend: user alice: adding ssh keys: open ROOT/home/alice/.ssh/authorized_keys: "
       "Invalid cross-device link"},
      {"debian_version file", "etc/debian_version",
       "system backend: upgrading packages: stat ROOT/etc/debian_version: Invalid "
       "cross-device link"},
      {"sys", "sys", nullptr},
  };
  int n = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string dir = Path("mounted" + std::to_string(n));
    const std::string host = Path("host" + std::to_string(n++));
    std::filesystem::create_directories(dir + "/etc/systemd");
    std::filesystem::create_directories(dir + "/home/alice/.ssh");
    testing::WriteText(dir + "/home/alice/.ssh/authorized_keys", "the root's key\n");
    std::filesystem::create_directories(dir + "/sys/class/net/ens3");
    testing::WriteText(dir + "/etc/passwd", "alice:x:1001:1001::/home/alice:/bin/sh\n");
    testing::WriteText(dir + "/etc/hosts", "127.0.0.1\tlocalhost\n");
    testing::WriteText(dir + "/etc/debian_version", "12.5\n");
    testing::WriteText(dir + "/sys/class/net/ens3/address", "52:54:00:12:34:56\n");
    // What is mounted: a copy of the root's own entry, from outside it.
    const std::string at = dir + "/" + c.at;
    std::filesystem::copy(at, host, std::filesystem::copy_options::recursive);
    testing::ScopedMounts mounts;
    ASSERT_TRUE(mounts.Bind(host, at));
    const auto tree = [&] {
      return std::filesystem::is_directory(host)
                 ? testing::Snapshot(host)
                 : std::map<std::string, std::string>{{"", testing::ReadText(host)}};
    };
    const auto before = tree();

    auto r = Render(kSample, dir, "");
    if (c.refused == nullptr) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(StopMessage(*r), "");
      EXPECT_EQ(r->plan.find("udevadm trigger"), std::string::npos) << r->plan;
    } else {
      ASSERT_FALSE(r);
      std::string want = "stopped at a mount point inside " + dir +
                         ", which render does not cross: " + c.refused;
      for (std::size_t p; (p = want.find("ROOT")) != std::string::npos;) want.replace(p, 4, dir);
      EXPECT_EQ(r.error().message(), want);
      const std::string plan = testing::ReadText(dir + "/plan.txt");
      EXPECT_TRUE(plan.ends_with("# Render stops here: " + want + "\n")) << plan;
    }
    EXPECT_EQ(tree(), before);
  }
}

// plan.txt is replaced, not written in place: a hard link to it elsewhere
// keeps the old text, and so does a reader that has it open.
TEST_F(RenderTest, PlanIsReplacedWhole) {
  testing::WriteText(Path("elsewhere"), "someone else's\n");
  ASSERT_EQ(::link(Path("elsewhere").c_str(), Root("plan.txt").c_str()), 0);
  Rendered r = Run(kSample);
  EXPECT_EQ(testing::ReadText(Path("elsewhere")), "someone else's\n");
  EXPECT_EQ(testing::ReadText(Root("plan.txt")), r.plan);
}

TEST(HashKindTest, ShowsOnlyTheKind) {
  struct {
    const char* hash;
    const char* kind;
  } const cases[] = {
      {"$6$salt$abc", "$6$..."}, {"$y$j9T$s$h", "$y$..."}, {"!$6$s$h", "!$6$..."},
      {"!", "!"},                {"*", "*"},               {"hunter2", "..."},
      {"$6", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(hashKind(c.hash), c.kind) << c.hash;
}

// Arguments in plan.txt: plain ones as they are, others quoted; one that
// holds a byte that does not print shows it as \xNN, so that cat plan.txt
// cannot steer the terminal, and bash gives back the very argument.
TEST(ShellQuoteTest, PrintableAndExact) {
  static const struct {
    std::string_view arg;
    std::string_view quoted;
  } kCases[] = {
      {"web1", "web1"},
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", R"('it'\''s')"},
      {"a\x1b[8mb", R"($'a\x1b[8mb')"},
      {"a\nb\rc", R"($'a\x0ab\x0dc')"},
      {"q'\\\x01", R"($'q\'\\\x01')"},
      {"\xc2\x9b" "1m", R"($'\xc2\x9b1m')"},
      {"caf\xc3\xa9\x07", "$'caf\xc3\xa9\\x07'"},
      {"\xff\x80", R"($'\xff\x80')"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.quoted);
    const std::string quoted = shellQuote(c.arg);
    EXPECT_EQ(quoted, c.quoted);
    for (unsigned char b : quoted) EXPECT_TRUE(b >= 0x20 && b != 0x7f) << quoted;
    platform::Outcome o =
        platform::RunCommand({.program = "bash", .args = {"-c", "printf %s " + quoted}});
    EXPECT_EQ(o.output, c.arg);
  }
}

}  // namespace
}  // namespace bootwright::seed

namespace bootwright::seed {
namespace {

// write_files lands under the root, never out of it; packages and commands
// are programs of the plan; contents show only by size and digest.
TEST_F(RenderTest, FilesPackagesAndCommands) {
  testing::WriteText(Root("etc/debian_version"), "12.5\n");
  ASSERT_TRUE(platform::MkdirAll(Path("outside"), 0755));
  std::filesystem::create_directory_symlink(Path("outside"), Root("opt"));
  Rendered r = Run(UserDataSeed(R"(#cloud-config
user: ops
write_files:
  - path: /usr/local/bin/agent
    content: "#!/bin/sh\n"
    permissions: '0755'
  - path: /etc/agent.conf
    content: "token=s3cret\n"
    owner: agent:agent
    permissions: '0600'
    defer: true
packages: [qemu-guest-agent]
runcmd:
  - echo "ready" > /run/ready
  - [systemctl, start, qemu-guest-agent]
)"));
  EXPECT_FALSE(r.stopped) << StopMessage(r);
  EXPECT_EQ(testing::ReadText(Root("usr/local/bin/agent")), "#!/bin/sh\n");
  EXPECT_EQ(testing::ReadText(Root("etc/agent.conf")), "token=s3cret\n");
  struct stat st;
  ASSERT_EQ(::stat(Root("usr/local/bin/agent").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(r.plan.find("s3cret"), std::string::npos);
  EXPECT_NE(r.plan.find("apt-get install -y -o Dpkg::Options::=--force-confdef -o "
                        "Dpkg::Options::=--force-confold qemu-guest-agent\n"),
            std::string::npos)
      << r.plan;
  EXPECT_NE(r.plan.find("sh -c 'echo \"ready\" > /run/ready'\nsystemctl start "
                        "qemu-guest-agent\n"),
            std::string::npos)
      << r.plan;
  EXPECT_NE(r.plan.find("#   /etc/agent.conf, mode 0600, owner agent:agent, 13 bytes, sha256 " +
                        platform::Sha256Hex("token=s3cret\n") + ", in the final stage\n"),
            std::string::npos)
      << r.plan;

  // A link in the root leads nowhere outside it: the pass stops there.
  Rendered linked = Run(UserDataSeed("user: ops\nwrite_files:\n  - path: /opt/x\n    content: x\n"));
  EXPECT_EQ(StopMessage(linked), "system backend: write_files entry 1 (/opt/x): /opt is a "
                                 "symbolic link, which " +
                                     Root("opt/x") + " is not written through");
  EXPECT_TRUE(std::filesystem::is_empty(Path("outside")));
}

}  // namespace
}  // namespace bootwright::seed
