// SPDX-License-Identifier: Apache-2.0
#include "internal/backend/network/custom.h"

#include "internal/backend/network/custom_internal.h"
#include "internal/backend/network/prefix.h"
#include "internal/backend/script/script.h"
#include "internal/platform/lines.h"

namespace bootwright::backend::network {
std::vector<std::string> interfaceEnv(std::size_t n,
                                      const cloudinit::NetworkEntry& entry) {
  const std::string prefix = "CI_INTERFACE_" + std::to_string(n) + "_";
  std::vector<std::string> env;
  env.push_back(prefix + "MAC_ADDRESS=" + entry.MACAddress);
  env.push_back(prefix + "NAME=" + entry.Name);
  // Only a version 2 document matches by name; a version 1 one's variables
  // stay as they are.
  if (!entry.MatchName.empty()) env.push_back(prefix + "MATCH_NAME=" + entry.MatchName);
  for (const cloudinit::Subnet& subnet : entry.Subnets) {
    // Only the last character of the type decides: dhcp6, static6, ipv6.
    const bool v6 = !subnet.Type.empty() && subnet.Type.back() == '6';
    const std::string p = prefix + (v6 ? "IPV6" : "IPV4");
    env.push_back(p + "_TYPE=" + subnet.Type);
    if (!subnet.Address.empty()) env.push_back(p + "_ADDRESS=" + subnet.Address);
    if (!subnet.Netmask.empty()) {
      // An unreadable netmask only loses its CIDR entry; the script still
      // gets the text as written.
      if (auto len = prefixLength(subnet)) {
        env.push_back(p + "_CIDR=" + std::to_string(*len));
      }
      env.push_back(p + "_NETMASK=" + subnet.Netmask);
    }
    if (!subnet.Gateway.empty()) env.push_back(p + "_GATEWAY=" + subnet.Gateway);
  }
  return env;
}

Result<void> customBackend::Apply(const cloudinit::NetworkConfig* next,
                                  const cloudinit::NetworkConfig*) {
  if (next == nullptr) return {};

  std::vector<std::string> servers, search;
  for (const cloudinit::NetworkEntry& ns : next->Nameservers()) {
    servers.insert(servers.end(), ns.Address.begin(), ns.Address.end());
    search.insert(search.end(), ns.Search.begin(), ns.Search.end());
  }
  std::vector<std::string> vars;
  vars.push_back("CI_DNS_SERVERS=" + platform::JoinWords(servers));
  vars.push_back("CI_DNS_SEARCH=" + platform::JoinWords(search));

  std::size_t n = 0;
  for (const cloudinit::NetworkEntry& entry : next->Physical()) {
    std::vector<std::string> iface = interfaceEnv(n++, entry);
    vars.insert(vars.end(), iface.begin(), iface.end());
  }
  return RunCustomScript(machine, "network", script, vars);
}

}  // namespace bootwright::backend::network
