// SPDX-License-Identifier: Apache-2.0
// How applyLinkFiles names an interface to udevd, for services.cc and its
// tests only: callers use services.h.
#pragma once

#include <string>
#include <string_view>

namespace bootwright::backend::network {

// The MAC address as the kernel shows it: lower case, "-" read as ":".
std::string sysfsAddress(std::string_view mac);

}  // namespace bootwright::backend::network
