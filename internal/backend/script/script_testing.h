// Test helpers for the custom backends: a scratch directory and a script
// that records exactly how it was started. Header-only, for tests.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace bootwright::backend::testing {

// A fresh directory under TMPDIR (else /tmp), removed with its contents.
class ScratchDir {
 public:
  ScratchDir() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bw-test-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Writes an executable shell script dir/name holding "#!/bin/sh\n" + body.
inline std::string WriteScript(const std::string& dir, const std::string& name,
                               const std::string& body) {
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
  return path;
}

// A script dir/name that records into dir/run the environment it was handed
// (read back from /proc, so exactly in the order given), its argument count,
// what its standard input is and its working directory, then exits with
// status.
inline std::string WriteRecorder(const std::string& dir, const std::string& name,
                                 int status = 0) {
  const std::string run = "'" + dir + "/run'";
  return WriteScript(dir, name,
                     "mkdir " + run + "\n"
                     "cat /proc/$$/environ > " + run + "/env\n"
                     "echo $# > " + run + "/args\n"
                     "readlink /proc/$$/fd/0 > " + run + "/stdin\n"
                     "pwd > " + run + "/cwd\n"
                     "exit " + std::to_string(status) + "\n");
}

// The environment that the recorder in dir saw, in order; nullopt when it
// did not run.
inline std::optional<std::vector<std::string>> RecordedEnv(const std::string& dir) {
  std::optional<std::string> raw = ReadFile(dir + "/run/env");
  if (!raw) return std::nullopt;
  std::vector<std::string> env;
  std::size_t start = 0;
  for (std::size_t nul; (nul = raw->find('\0', start)) != std::string::npos;
       start = nul + 1) {
    env.push_back(raw->substr(start, nul - start));
  }
  return env;
}

// The entries of env that follow the inherited ones: everything from the
// first CI_BACKEND entry on. Pair with ClearCIVariables.
inline std::vector<std::string> AfterInherited(const std::vector<std::string>& env) {
  for (std::size_t i = 0; i < env.size(); ++i) {
    if (env[i].starts_with("CI_BACKEND=")) {
      return std::vector<std::string>(env.begin() + i, env.end());
    }
  }
  return {};
}

// Removes every CI_ variable from this process's environment, so that what a
// script sees under CI_ comes from the backend alone.
inline void ClearCIVariables() {
  std::vector<std::string> names;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "CI_", 3) == 0) {
      const char* eq = std::strchr(*e, '=');
      names.emplace_back(*e, eq ? eq - *e : std::strlen(*e));
    }
  }
  for (const std::string& name : names) unsetenv(name.c_str());
}

}  // namespace bootwright::backend::testing
