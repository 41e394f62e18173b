// SPDX-License-Identifier: Apache-2.0
#include "internal/cloudinit/interface_name.h"

#include <fnmatch.h>
#include <net/if.h>

#include <algorithm>

namespace bootwright::cloudinit {

// Checks the names and MAC addresses that select an interface, working on the text alone. A glob
// such as "eth*" passes this check too, so isInterfaceGlob has to be asked separately.
bool validInterfaceName(std::string_view name) {
  if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..") return false;
  bool digits = true;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= ' ' || byte >= 0x7f || c == ':' || c == '/' || c == '%') return false;
    if (c < '0' || c > '9') digits = false;
  }
  return !digits;
}

bool isInterfaceGlob(std::string_view name) {
  return name.find_first_of("*?[") != std::string_view::npos;
}

bool globMatches(const std::string& glob, const std::string& name) {
  return fnmatch(glob.c_str(), name.c_str(), 0) == 0;
}

bool validMACAddress(std::string_view mac) {
  if (mac.size() != 17) return false;
  // The first separator fixes the one that the rest must repeat.
  const char sep = mac[2];
  if (sep != ':' && sep != '-') return false;
  for (std::size_t i = 0; i < mac.size(); ++i) {
    const char c = mac[i];
    // Separators stand at 2, 5, 8, 11 and 14, the indexes that leave 2 when divided by 3.
    if (i % 3 == 2) {
      if (c != sep) return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// Does not check its input; validMACAddress has to accept it first.
std::string colonForm(std::string_view mac) {
  std::string out(mac);
  std::replace(out.begin(), out.end(), '-', ':');
  return out;
}

}  // namespace bootwright::cloudinit
