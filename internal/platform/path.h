// SPDX-License-Identifier: Apache-2.0
// Path text: joined, cleaned and split by looking at the text alone, never
// at the file system.
#pragma once

#include <string>
#include <string_view>

namespace bootwright::platform {

// Joins two path elements with one "/" and cleans the result: runs of "/"
// become one, a trailing "/" goes, "." elements go, and ".." takes away the
// element before it (".." at the root is dropped; leading ".." of a
// relative path stay, so "a/../.." gives ".."). An empty element is left
// out, both empty give "", and anything else that cleans away to nothing
// gives ".".
// JoinPath("a/", "/b") is "a/b"; JoinPath("/home/u", "../v") is "/home/v".
std::string JoinPath(std::string_view a, std::string_view b);

// The directory part of a path: all before its last "/", cleaned as
// JoinPath cleans; "." when path holds no "/" (or is empty), and "/" for a
// name directly below the root. DirName("/var/lib/x") is "/var/lib",
// DirName("a/b/") is "a/b".
std::string DirName(std::string_view path);

// A path cut at its last "/", without cleaning ("a/../b" need not name
// what "b" names when a is a link): the text before it ("." when there is
// no "/", "/" for a name directly below the root) and the text after it
// (empty when path ends in "/"). SplitPath("/etc/hosts") is {"/etc",
// "hosts"}, SplitPath("hosts") is {".", "hosts"}.
struct PathSplit {
  std::string dir;
  std::string name;
};
PathSplit SplitPath(std::string_view path);

// path without the "/" at its end, but "/" itself: the last element of
// "a/b/" is b.
std::string_view WithoutTrailingSlashes(std::string_view path);

}  // namespace bootwright::platform
