// SPDX-License-Identifier: Apache-2.0
// Micro-benchmarks of the work a pass does: parsing the seed's files,
// rendering the network unit files, the resolver edit, the hosts file, the
// authorized keys merge and the state file. Each reports its time per
// operation and the bytes it allocates; families run at growing sizes, and
// the summary at the end fails the run when one grows faster than linear.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/micro/counting.h"
#include "internal/backend/network/resolver.h"
#include "internal/backend/network/resolver_internal.h"
#include "internal/backend/network/systemd.h"
#include "internal/backend/system/builtin.h"
#include "internal/backend/user/builtin_internal.h"
#include "internal/cloudinit/network.h"
#include "internal/cloudinit/userdata.h"
#include "internal/platform/dirs.h"
#include "internal/platform/path.h"
#include "internal/platform/process.h"
#include "internal/platform/read.h"
#include "internal/platform/replace.h"
#include "internal/platform/root.h"
#include "internal/state/state.h"
#include "internal/state/state_internal.h"

namespace bootwright::bench {
namespace {

using cloudinit::NetworkConfig;
using cloudinit::NetworkEntry;

// The directory every benchmark works in; removed at exit.
std::string scratch;

// Aborts the run: a benchmark whose operation fails measures nothing.
template <class T>
T Must(platform::Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "bench: %s: %s\n", what, r.error().message().c_str());
    std::exit(1);
  }
  return std::move(*r);
}

void Must(platform::Result<void> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "bench: %s: %s\n", what, r.error().message().c_str());
    std::exit(1);
  }
}

std::string Read(const std::string& path) {
  return Must(platform::ReadFile(path), path.c_str());
}

// A fresh directory below scratch.
std::string FreshDir(const std::string& name) {
  std::string dir = platform::JoinPath(scratch, name);
  Must(platform::RemoveAll(dir), "remove");
  Must(platform::MkdirAll(dir, 0755), "mkdir");
  return dir;
}

// Reports the allocations made between construction and destruction, per
// iteration; Pause and Resume leave out a benchmark's own set-up.
class AllocScope {
 public:
  explicit AllocScope(benchmark::State& state)
      : state_(state), start_(Allocated()) {}
  ~AllocScope() {
    AllocCount end = Allocated();
    state_.counters["bytes/op"] = benchmark::Counter(
        static_cast<double>(end.bytes - start_.bytes - excluded_.bytes),
        benchmark::Counter::kAvgIterations, benchmark::Counter::kIs1024);
    state_.counters["allocs/op"] = benchmark::Counter(
        static_cast<double>(end.calls - start_.calls - excluded_.calls),
        benchmark::Counter::kAvgIterations);
  }
  AllocScope(const AllocScope&) = delete;
  AllocScope& operator=(const AllocScope&) = delete;

  void Pause() {
    state_.PauseTiming();
    paused_ = Allocated();
  }
  void Resume() {
    AllocCount now = Allocated();
    excluded_.bytes += now.bytes - paused_.bytes;
    excluded_.calls += now.calls - paused_.calls;
    state_.ResumeTiming();
  }

 private:
  benchmark::State& state_;
  AllocCount start_;
  AllocCount paused_;
  AllocCount excluded_;
};

// ---- Seeds ---------------------------------------------------------------

std::string SampleUserData() {
  return Read(BW_SOURCE_DIR "/examples/seed/user-data");
}

std::string SampleNetworkConfig() {
  return Read(BW_SOURCE_DIR "/examples/seed/network-config");
}

// n physical interfaces, each named, with a MAC address and one static
// subnet, and one name server entry.
NetworkConfig Interfaces(int n) {
  NetworkConfig c;
  c.Version = 1;
  for (int i = 0; i < n; ++i) {
    char mac[32];
    std::snprintf(mac, sizeof mac, "52:54:00:%02x:%02x:%02x", (i >> 16) & 0xff,
                  (i >> 8) & 0xff, i & 0xff);
    char address[32];
    std::snprintf(address, sizeof address, "10.%d.%d.%d", (i >> 16) & 0xff,
                  (i >> 8) & 0xff, i & 0xff);
    NetworkEntry e;
    e.Type = "physical";
    e.Name = "eth" + std::to_string(i);
    e.MACAddress = mac;
    e.Subnets.push_back({.Type = "static",
                         .Address = address,
                         .Netmask = "255.0.0.0",
                         .Gateway = "10.0.0.1"});
    c.Config.push_back(std::move(e));
  }
  NetworkEntry ns;
  ns.Type = "nameserver";
  ns.Address = {"192.0.2.53"};
  ns.Search = {"example.internal"};
  c.Config.push_back(std::move(ns));
  return c;
}

// The same configuration as network-config text.
std::string InterfacesText(int n) {
  std::string text = "version: 1\nconfig:\n";
  for (const NetworkEntry& e : Interfaces(n).Config) {
    if (e.Type != "physical") continue;
    const cloudinit::Subnet& s = e.Subnets[0];
    text += "  - type: physical\n    name: " + e.Name + "\n    mac_address: \"" +
            e.MACAddress + "\"\n    subnets:\n      - type: static\n" +
            "        address: " + s.Address + "\n        netmask: " + s.Netmask +
            "\n        gateway: " + s.Gateway + "\n";
  }
  text +=
      "  - type: nameserver\n    address: [192.0.2.53]\n"
      "    search: [example.internal]\n";
  return text;
}

// ---- Parsing -------------------------------------------------------------

void BM_ParseUserData(benchmark::State& state) {
  const std::string text = SampleUserData();
  AllocScope allocs(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Must(cloudinit::ParseUserData(text), "parse"));
  }
}
BENCHMARK(BM_ParseUserData);

void BM_ParseNetworkConfig(benchmark::State& state) {
  const std::string text = SampleNetworkConfig();
  AllocScope allocs(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Must(cloudinit::ParseNetworkConfig(text), "parse"));
  }
}
BENCHMARK(BM_ParseNetworkConfig);

void BM_ParseNetworkConfigInterfaces(benchmark::State& state) {
  const std::string text = InterfacesText(static_cast<int>(state.range(0)));
  AllocScope allocs(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Must(cloudinit::ParseNetworkConfig(text), "parse"));
  }
  state.SetComplexityN(state.range(0));
}
// 18 nodes for each of these interfaces: 4096 are well within a seed
// file's 81920-node limit.
BENCHMARK(BM_ParseNetworkConfigInterfaces)->Arg(1)->Arg(16)->Arg(256)->Arg(4096)
    ->Unit(benchmark::kMicrosecond);

// ---- Network unit files --------------------------------------------------

// Starting a program that exits at once, as each systemctl and networkctl
// call of the next two benchmarks does (one call when nothing changed,
// three when files were written).
void BM_StartStub(benchmark::State& state) {
  AllocScope allocs(state);
  for (auto _ : state) {
    platform::Outcome run = platform::RunCommand({.program = "systemctl"});
    if (run.error) state.SkipWithError("systemctl stub failed");
  }
}
BENCHMARK(BM_StartStub)->Unit(benchmark::kMicrosecond);

// The first pass: every interface's files written.
void BM_RenderInterfacesFirstPass(benchmark::State& state) {
  const NetworkConfig next = Interfaces(static_cast<int>(state.range(0)));
  const std::string dir = FreshDir("render-first");
  backend::network::systemdBackend b(dir + "/network", dir + "/resolved.conf");
  AllocScope allocs(state);
  for (auto _ : state) Must(b.Apply(&next, nullptr), "apply");
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RenderInterfacesFirstPass)->RangeMultiplier(16)->Range(1, 4096)
    ->Unit(benchmark::kMicrosecond);

// A pass with the same configuration as the last one: every interface
// compared with its previous entry, nothing written.
void BM_RenderInterfacesUnchanged(benchmark::State& state) {
  const NetworkConfig next = Interfaces(static_cast<int>(state.range(0)));
  const NetworkConfig prev = next;
  const std::string dir = FreshDir("render-unchanged");
  backend::network::systemdBackend b(dir + "/network", dir + "/resolved.conf");
  AllocScope allocs(state);
  for (auto _ : state) Must(b.Apply(&next, &prev), "apply");
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RenderInterfacesUnchanged)->RangeMultiplier(16)->Range(1, 4096)
    ->Unit(benchmark::kMicrosecond);

// ---- Resolver configuration ----------------------------------------------

// systemd's own resolved.conf: a comment block and the commented-out keys.
constexpr char kResolvedConf[] = R"(#  This file is part of systemd.
#
#  systemd is free software; you can redistribute it and/or modify it under the
#  terms of the GNU Lesser General Public License as published by the Free
#  Software Foundation; either version 2.1 of the License, or (at your option)
#  any later version.
#
# Entries in this file show the compile time defaults. Local configuration
# should be created by either modifying this file, or by creating "drop-ins" in
# the resolved.conf.d/ subdirectory. The latter is generally recommended.
# Defaults can be restored by simply deleting this file and all drop-ins.
#
# Use 'systemd-analyze cat-config systemd/resolved.conf' to display the full config.
#
# See resolved.conf(5) for details.

[Resolve]
# Some examples of DNS servers which may be used for DNS= and FallbackDNS=:
# Cloudflare: 1.1.1.1#cloudflare-dns.com 1.0.0.1#cloudflare-dns.com 2606:4700:4700::1111#cloudflare-dns.com 2606:4700:4700::1001#cloudflare-dns.com
# Google:     8.8.8.8#dns.google 8.8.4.4#dns.google 2001:4860:4860::8888#dns.google 2001:4860:4860::8844#dns.google
# Quad9:      9.9.9.9#dns.quad9.net 149.112.112.112#dns.quad9.net 2620:fe::fe#dns.quad9.net 2620:fe::9#dns.quad9.net
#DNS=
#FallbackDNS=
#Domains=
#DNSSEC=no
#DNSOverTLS=no
#MulticastDNS=yes
#LLMNR=yes
#Cache=yes
#CacheFromLocalhost=no
#DNSStubListener=yes
#DNSStubListenerExtra=
#ReadEtcHosts=yes
#ResolveUnicastSingleLabel=no
)";

void BM_SetResolveDirective(benchmark::State& state) {
  const std::string path = FreshDir("resolve-edit") + "/resolved.conf";
  Must(platform::WriteFile(path, kResolvedConf, 0644), "write");
  const std::vector<std::string> lines =
      Must(backend::network::readOrCreateResolvedConf(platform::Root(), path), "read");
  AllocScope allocs(state);
  for (auto _ : state) {
    std::vector<std::string> edited =
        backend::network::setResolveDirective(lines, "DNS", "192.0.2.53");
    edited = backend::network::setResolveDirective(std::move(edited), "Domains",
                                                   "example.internal");
    benchmark::DoNotOptimize(edited);
  }
}
BENCHMARK(BM_SetResolveDirective);

// Reading, editing and writing back the whole file.
void BM_WriteResolvedConf(benchmark::State& state) {
  const std::string path = FreshDir("resolve-write") + "/resolved.conf";
  Must(platform::WriteFile(path, kResolvedConf, 0644), "write");
  const std::vector<NetworkEntry> ns = Interfaces(0).Nameservers();
  AllocScope allocs(state);
  for (auto _ : state) {
    Must(backend::network::writeResolvedConf(platform::Root(), path, ns), "writeResolvedConf");
  }
}
BENCHMARK(BM_WriteResolvedConf)->Unit(benchmark::kMicrosecond);

// ---- Hosts file ----------------------------------------------------------

void BM_UpdateHosts(benchmark::State& state) {
  const std::string path = FreshDir("hosts") + "/hosts";
  std::string text = "127.0.0.1\tlocalhost\n127.0.1.1\told.example old\n";
  for (int i = 2; i < state.range(0); ++i) {
    text += "10." + std::to_string((i >> 16) & 0xff) + "." +
            std::to_string((i >> 8) & 0xff) + "." + std::to_string(i & 0xff) +
            "\thost" + std::to_string(i) + ".example.internal host" +
            std::to_string(i) + "\n";
  }
  Must(platform::WriteFile(path, text, 0644), "write");
  backend::system::builtinBackend b;
  AllocScope allocs(state);
  for (auto _ : state) {
    Must(b.updateHosts(path, "web1.example.internal", "web1"), "updateHosts");
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_UpdateHosts)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// ---- Authorized keys -----------------------------------------------------

std::string Key(const char* comment, int i) {
  char body[64];
  std::snprintf(body, sizeof body, "AAAAC3NzaC1lZDI1NTE5AAAAI%032d", i);
  return std::string("ssh-ed25519 ") + body + " " + comment + std::to_string(i);
}

// n keys merged into a file of n other keys; the file is put back before
// each run, untimed.
void BM_MergeAuthorizedKeys(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string home = FreshDir("home");
  Must(platform::MkdirAll(home + "/.ssh", 0700), "mkdir");
  std::string existing;
  for (int i = 0; i < n; ++i) existing += Key("old", i) + "\n";
  std::vector<std::string> keys;
  for (int i = n; i < 2 * n; ++i) keys.push_back(Key("new", i));
  const platform::Account account{.name = "bench",
                                  .uid = ::getuid(),
                                  .gid = ::getgid(),
                                  .home = home};
  const std::string path = home + "/.ssh/authorized_keys";
  AllocScope allocs(state);
  for (auto _ : state) {
    allocs.Pause();
    Must(platform::RemoveAll(path), "remove");
    Must(platform::WriteFile(path, existing, 0600), "write");
    allocs.Resume();
    Must(backend::user::addAuthorizedKeys(platform::Machine(), account, keys), "addAuthorizedKeys");
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_MergeAuthorizedKeys)->Arg(1000)->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

// ---- State file ----------------------------------------------------------

state::State SampleState(int interfaces) {
  state::State s;
  s.UserData = std::make_shared<cloudinit::UserData>(
      Must(cloudinit::ParseUserData(SampleUserData()), "parse"));
  s.NetworkConfig =
      std::make_shared<NetworkConfig>(Interfaces(interfaces));
  return s;
}

void BM_EncodeState(benchmark::State& state) {
  const state::State s = SampleState(static_cast<int>(state.range(0)));
  AllocScope allocs(state);
  for (auto _ : state) benchmark::DoNotOptimize(Must(state::Encode(s), "encode"));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EncodeState)->RangeMultiplier(16)->Range(1, 4096)
    ->Unit(benchmark::kMicrosecond);

void BM_DecodeState(benchmark::State& state) {
  const std::string text = Must(
      state::Encode(SampleState(static_cast<int>(state.range(0)))), "encode");
  AllocScope allocs(state);
  for (auto _ : state) benchmark::DoNotOptimize(Must(state::Decode(text), "decode"));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DecodeState)->RangeMultiplier(16)->Range(1, 4096)
    ->Unit(benchmark::kMicrosecond);

// ---- Growth --------------------------------------------------------------

// The console output, and for each family run at several sizes the CPU time
// of its largest size against its next-smaller one (CPU time: on a shared
// machine the wall time mostly measures the wait for a processor). Growing
// by a factor k may cost at most 1.25 k (4096 interfaces at most 20 times
// 256).
class GrowthReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.complexity_n <= 0) continue;
      std::string name = run.run_name.function_name;
      sizes_[name][run.complexity_n] = run.GetAdjustedCPUTime();
    }
  }

  // Prints the summary; false when a family grew faster than linear.
  bool Summary() const {
    bool linear = true;
    std::printf("\nGrowth (time at the largest size / time at the size before):\n");
    for (const auto& [name, by_size] : sizes_) {
      if (by_size.size() < 2) continue;
      auto big = std::prev(by_size.end());
      auto small = std::prev(big);
      double k = static_cast<double>(big->first) / static_cast<double>(small->first);
      double ratio = big->second / small->second;
      bool ok = ratio <= 1.25 * k;
      linear = linear && ok;
      std::printf("  %-34s %6lld -> %-6lld %7.1fx (limit %.0fx)  %s\n",
                  name.c_str(), static_cast<long long>(small->first),
                  static_cast<long long>(big->first), ratio, 1.25 * k,
                  ok ? "linear" : "FASTER THAN LINEAR");
    }
    return linear;
  }

 private:
  std::map<std::string, std::map<std::int64_t, double>> sizes_;
};

// systemctl and networkctl, first on PATH: the stub that exits at once.
void InstallStubs() {
  const std::string stubs = FreshDir("stubs");
  const std::string stub = Read(BW_STUB);
  for (const char* name : {"systemctl", "networkctl"}) {
    Must(platform::WriteFile(stubs + "/" + name, stub, 0755), "write stub");
  }
  const char* path = std::getenv("PATH");
  ::setenv("PATH", (stubs + ":" + (path != nullptr ? path : "")).c_str(), 1);
}

}  // namespace
}  // namespace bootwright::bench

int main(int argc, char** argv) {
  using namespace bootwright;
  // Freed memory stays with the allocator. Otherwise the large sizes give
  // theirs back to the kernel after every iteration and fault it in again,
  // while the small ones reuse theirs, and the growth summary compares the
  // two. (A pass is one process: what it allocates is fresh memory at any
  // size; bytes/op shows that cost, bench/pass.sh measures it.)
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  bench::scratch = bench::Must(platform::MkdirTemp("bootwright-bench-*"), "mkdtemp");
  bench::InstallStubs();
  bench::GrowthReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  (void)platform::RemoveAll(bench::scratch);
  return reporter.Summary() ? 0 : 1;
}
