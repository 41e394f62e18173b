// SPDX-License-Identifier: Apache-2.0
// The service manager's readiness message: a service of Type=notify tells
// systemd that it is ready, so that the units ordered after it start while
// it finishes what they do not need.
#pragma once

#include <string>

#include "internal/platform/error.h"

namespace bootwright::platform {

// The service manager's socket (NOTIFY_SOCKET), removed from the
// environment so that no program the process runs can speak for it. Empty
// when the process was not started as such a service.
std::string TakeNotifySocket();

// Sends "READY=1" to the socket that TakeNotifySocket returned: a file
// system path, or an abstract name written with a leading "@". Nothing is
// sent for an empty one. The error is the socket's.
Result<void> NotifyReady(const std::string& socket);

}  // namespace bootwright::platform
