// The pass driver: one pass from configuration to saved state.
#pragma once

#include <string>

#include "internal/platform/error.h"

namespace bootwright::run {

struct Options {
  std::string ConfigPath;  // empty: "/etc/bootwright.yaml"
  std::string StatePath;   // empty: "/var/lib/bootwright/cloud-init-data.yaml"
  std::string Stage;       // empty for both, "boot" or "final"
};

inline constexpr char kDefaultConfigPath[] = "/etc/bootwright.yaml";
inline constexpr char kDefaultStatePath[] =
    "/var/lib/bootwright/cloud-init-data.yaml";

Options withDefaults(const Options& o);

// One pass. With no seed drive present: one log line and success.
platform::Result<void> Run(const Options& opts);

}  // namespace bootwright::run
