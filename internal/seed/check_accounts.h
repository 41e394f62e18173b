// SPDX-License-Identifier: Apache-2.0
// The check of a seed's accounts beyond the one of user and password: users entries,
// user given as a mapping, and chpasswd.
#pragma once

#include <functional>
#include <string>

#include "internal/cloudinit/userdata.h"
#include "internal/platform/error.h"
#include "internal/yaml/yaml.h"

namespace bootwright::seed {

// Reports, with the line of the value, what a pass would refuse (fail: a
// group name, a sudo rule, a user name, a uid) and what it would apply
// other than the writer surely meant (warn: clear text in a key meant for
// hashes, a random password, a key of an entry that no pass reads).
void checkAccounts(const cloudinit::UserData& u, const yaml::Node* root,
                   const std::function<void(int, std::string)>& warn,
                   const std::function<void(int, const platform::Error&)>& fail);

}  // namespace bootwright::seed
