// SPDX-License-Identifier: Apache-2.0
// bootwright-seed: check a seed before it boots, preview what a pass would
// write and run, and make a seed image.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/dirs.h"
#include "internal/platform/path.h"
#include "internal/platform/quote.h"
#include "internal/platform/root.h"
#include "internal/platform/signals.h"
#include "internal/seed/check.h"
#include "internal/seed/image.h"
#include "internal/seed/render.h"

namespace {

using bootwright::seed::Finding;

constexpr char kProgram[] = "bootwright-seed";

// Printed as it stands by parse() for --help. The exit statuses it promises are returned in three
// places: 2 by usageError(), 1 by failure(), and 0 or 1 by report(), so a change there has to be
// made here too.
constexpr char kUsage[] =
    "Usage: bootwright-seed COMMAND [OPTION]... [ARGUMENT]...\n"
    "Check a cloud-init seed for bootwright before it boots, preview what a\n"
    "pass would write and run, and make a seed image.\n"
    "\n"
    "Commands:\n"
    "  check SEED...         report errors and likely mistakes in seed\n"
    "                        directories, ISO 9660 images and FAT images\n"
    "  render SEED --root DIR\n"
    "                        write into DIR the files a pass would write, and\n"
    "                        DIR/plan.txt with the programs it would run\n"
    "  make -o IMAGE --user-data FILE | SEED\n"
    "                        check the files, then write a seed image\n"
    "\n"
    "Options:\n"
    "  -h, --help            show this help, or a command's with COMMAND --help\n"
    "      --version         show the version\n"
    "\n"
    "Exit status:\n"
    "  0  check found no errors (warnings alone give 0, unless --strict),\n"
    "     render's pass would succeed, make wrote the image\n"
    "  1  check found errors, render's pass would stop, make refused the seed,\n"
    "     or a seed or file could not be read or written\n"
    "  2  usage error\n"
    "See bootwright-seed(1).\n";

constexpr char kCheckUsage[] =
    "Usage: bootwright-seed check [OPTION]... SEED...\n"
    "Report, for each seed directory, ISO 9660 image or FAT image, every error\n"
    "a pass would stop on or a backend would refuse, and every warning about\n"
    "what a pass accepts but is almost surely a mistake, as FILE:LINE: lines,\n"
    "after a line for each file (mode, owner, size, SHA-256), package and\n"
    "command that user-data asks for.\n"
    "\n"
    "  -s, --strict          count warnings as errors for the exit status\n"
    "  -v, --verbose         also name each seed's kind and volume label\n"
    "  -h, --help            show this help\n"
    "\n"
    "Exit status: 0 no errors (warnings alone give 0, unless --strict), 1 errors\n"
    "(or warnings with --strict) or a seed that cannot be read, 2 usage error.\n";

// The "/" that --root refuses is recognised in render() by device and inode, not by spelling.
constexpr char kRenderUsage[] =
    "Usage: bootwright-seed render SEED --root DIR [--state FILE]\n"
    "Write into DIR, which stands for the machine's root directory, the files\n"
    "a pass of the builtin backends would write for SEED (unit files,\n"
    "resolved.conf, hostname, hosts, authorized_keys, the files of\n"
    "write_files), editing DIR's copy of a\n"
    "file when there is one, and DIR/plan.txt with the programs the pass would\n"
    "run, in order. Nothing runs and no root is needed.\n"
    "\n"
    "  -r, --root DIR        where to write (required; not \"/\")\n"
    "  -S, --state FILE      start from this state file, as a later pass would\n"
    "                        (default: a first pass)\n"
    "  -h, --help            show this help\n"
    "\n"
    "Exit status: 0 the pass would succeed, 1 it would stop (the reason is\n"
    "printed and ends plan.txt) or SEED cannot be read, 2 usage error.\n";

constexpr char kMakeUsage[] =
    "Usage: bootwright-seed make -o IMAGE --user-data FILE [--network-config FILE]\n"
    "                            [--fat] [--strict]\n"
    "  or:  bootwright-seed make -o IMAGE [--fat] [--strict] SEED\n"
    "Check the files as check does and, without errors, write a seed image:\n"
    "ISO 9660 with the volume id cidata, Rock Ridge and Joliet, or with --fat\n"
    "a FAT image labelled CIDATA (needs mkfs.fat and mcopy). The files are\n"
    "given one by one, or as the user-data and network-config of SEED, a seed\n"
    "directory (or image).\n"
    "\n"
    "  -o, --output IMAGE          the image to write (required)\n"
    "  -u, --user-data FILE        the user-data file (required without SEED)\n"
    "  -n, --network-config FILE   the network-config file\n"
    "  -f, --fat                   write a FAT image instead of ISO 9660\n"
    "  -s, --strict                refuse on warnings too\n"
    "  -h, --help                  show this help\n"
    "\n"
    "Exit status: 0 written, 1 findings or failure (nothing written), 2 usage\n"
    "error.\n";

// Prints text as one line on out. Every line this program prints goes
// through here: a seed's label, file names, keys and values (in findings,
// in errors) may hold any byte, and none may steer the terminal, so text is
// shown as platform::Printable shows it (a line feed in it as \n, ESC as
// \x1b, ...), without the line feeds it ends with.
void printLine(std::FILE* out, std::string_view text) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  // The line feed is added after the escaping, so it is the one that ends the line. Writing by
  // length also means that a % in a file name is never taken as a format.
  const std::string line = bootwright::platform::Printable(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), out);
}

// Reports a usage error on stderr and gives 2, so that callers can return its result directly. An
// empty command stands for the program itself: "bootwright-seed: missing COMMAND" as against
// "bootwright-seed check: missing SEED".
int usageError(const std::string& command, const std::string& message) {
  std::string who = command.empty() ? kProgram : std::string(kProgram) + " " + command;
  printLine(stderr, who + ": " + message);
  printLine(stderr, "Try '" + who + " --help' for more information.");
  return 2;
}

// A command's failure; after a stop signal, which main reports, nothing.
int failure(const std::string& command, const std::string& message) {
  // The 1 is returned after a signal as well, but main() then looks at the signal before it looks
  // at the status.
  if (bootwright::platform::StopSignal() == 0) {
    printLine(stderr, std::string(kProgram) + " " + command + ": " + message);
  }
  return 1;
}

// Parses a command's options with getopt_long; kOk, or the exit status of a
// --help or a usage error.
struct Parsed {
  // Empty means that the command should go on. Callers test whether it holds a value, not which
  // one, since --help sets it to 0 and must end the command too.
  std::optional<int> exit;
  std::vector<std::string> operands;
};

// Hands each accepted option to on as its short letter and its value; -h and errors are dealt with
// here. An option without an argument gives an empty value, so the commands cannot tell --root ""
// from no --root at all. argv[0] is skipped as a program name, which for a command is the
// command's own name.
template <class OnOption>
Parsed parse(const std::string& command, const char* usage, int argc, char** argv,
             const char* shorts, const option* longs, OnOption on) {
  Parsed p;
  // getopt prints nothing itself: its messages would bypass printLine() and its escaping.
  opterr = 0;
  // Needed because parse() runs twice in one process, first on the program's own arguments and
  // then on the command's, and the second scan must not carry on from where the first one stopped.
  optind = 0;  // a full restart of glibc's getopt
  // ":" first (after a "+"): a missing argument returns ':'.
  std::string optstring = shorts;
  // "svh" becomes ":svh" and "+h" becomes "+:h"; the "+" only has its meaning as the very first
  // character.
  optstring.insert(optstring.starts_with('+') ? 1 : 0, ":");
  // The long options have a null flag field, so getopt_long returns their letter: --strict and -s
  // both arrive as 's'.
  for (int c; (c = getopt_long(argc, argv, optstring.c_str(), longs, nullptr)) != -1;) {
    const std::string arg = argv[optind - 1];
    if (c == 'h') {
      // Takes effect as soon as it is met: options before it have already gone to on, anything
      // after it is not looked at.
      std::fputs(usage, stdout);
      p.exit = 0;
      return p;
    }
    if (c == '?') {
      std::string what = arg.starts_with("--")
                             ? "unrecognized option '" + arg + "'"
                             : std::string("invalid option -- '") +
                                   static_cast<char>(optopt) + "'";
      p.exit = usageError(command, what);
      return p;
    }
    if (c == ':') {
      p.exit = usageError(
          command, arg.starts_with("--")
                       ? "option '" + arg + "' requires an argument"
                       : std::string("option requires an argument -- '") +
                             static_cast<char>(optopt) + "'");
      return p;
    }
    on(c, optarg != nullptr ? std::string(optarg) : std::string());
  }
  // By now getopt has moved the operands behind the options, so "SEED -s" and "-s SEED" give the
  // same result. With "+" nothing is moved, and everything from the first operand on lands here,
  // later options included.
  for (int i = optind; i < argc; ++i) p.operands.emplace_back(argv[i]);
  return p;
}

// Adds an "s" for every count but one: "0 errors", "1 error", "2 errors".
std::string plural(std::size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Prints the findings (unless printed already) and the summary, which
// a clean result has only when always is set; gives the exit status.
int report(const std::vector<Finding>& findings, bool strict, bool printed,
           bool always) {
  // Findings are counted even when they were printed before, as the summary and the exit status
  // depend on the counts.
  std::size_t errors = 0, warnings = 0;
  for (const Finding& f : findings) {
    if (!printed) printLine(stdout, bootwright::seed::Format(f));
    (f.error ? errors : warnings)++;
  }
  if (always || !findings.empty()) {
    printLine(stdout, plural(errors, "error") + ", " + plural(warnings, "warning") +
                          (strict && warnings > 0 ? " (warnings count as errors)" : ""));
  }
  // Two warnings and no error give 0, or 1 with strict.
  return errors > 0 || (strict && warnings > 0) ? 1 : 0;
}

// An error's message without the path that the finding names already:
// "PATH: reason" gives "reason", "open PATH: reason" gives "open: reason".
std::string withoutPath(std::string message, const std::string& path) {
  if (message.starts_with(path + ": ")) return message.substr(path.size() + 2);
  // With path "/s", "open /s: denied" matches at 4, and erasing three characters, the space and
  // the path, leaves "open: denied". A message that does not name the path is returned unchanged.
  if (std::size_t at = message.find(" " + path + ": "); at != std::string::npos) {
    message.erase(at, path.size() + 1);
  }
  return message;
}

// Takes the seeds one after another and goes on past one that cannot be read, so that a single run
// reports on all of them. With --verbose the findings come out seed by seed; otherwise they are
// gathered and printed by report() after the action lines of every seed.
int check(int argc, char** argv) {
  bool strict = false, verbose = false;
  // The last field is the letter that parse() passes on, and must agree with the short options
  // given to it. The row of zeros ends the table for getopt_long.
  const option longs[] = {{"strict", no_argument, nullptr, 's'},
                          {"verbose", no_argument, nullptr, 'v'},
                          {"help", no_argument, nullptr, 'h'},
                          {nullptr, 0, nullptr, 0}};
  Parsed p = parse("check", kCheckUsage, argc, argv, "svh", longs,
                   [&](int c, const std::string&) {
                     if (c == 's') strict = true;
                     if (c == 'v') verbose = true;
                   });
  if (p.exit) return *p.exit;
  if (p.operands.empty()) return usageError("check", "missing SEED");

  std::vector<Finding> all;
  for (const std::string& path : p.operands) {
    // Looked at between seeds. Findings not yet printed and the summary are dropped, and main()
    // reports the signal.
    if (bootwright::platform::StopSignal() != 0) return 1;
    // A seed that cannot be opened: the finding names it, so its message
    // gives only the reason.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      all.push_back(Finding{path, 0, true, std::strerror(errno)});
      // Printed here because report() is told below that a verbose run has shown its findings
      // already.
      if (verbose) printLine(stdout, bootwright::seed::Format(all.back()));
      continue;
    }
    // Has to live until DescribeActions has read from its directory, which for an image is a copy
    // that goes away with the seed.
    auto seed = bootwright::seed::OpenSeed(path);
    if (!seed) {
      all.push_back(Finding{path, 0, true, withoutPath(seed.error().message(), path)});
      if (verbose) printLine(stdout, bootwright::seed::Format(all.back()));
      continue;
    }
    std::vector<Finding> found = bootwright::seed::CheckSeed(*seed);
    if (verbose) {
      std::string line = path + ": " + bootwright::seed::KindName(seed->kind);
      if (seed->kind != bootwright::seed::Kind::kDirectory) {
        line += ", label " + bootwright::platform::Quote(seed->label);
      }
      printLine(stdout, line);
      for (const Finding& f : found) printLine(stdout, bootwright::seed::Format(f));
    }
    // What the seed asks to be done: its files, packages and commands.
    const std::string shown = path.ends_with('/') ? path : path + "/";
    // The first path is the one to read, the second the one to show: an image's files lie
    // elsewhere, but appear under the name the user gave, as "seed.iso/user-data". A trailing
    // slash is not doubled.
    for (const std::string& line : bootwright::seed::DescribeActions(
             {bootwright::platform::JoinPath(seed->dir, "user-data"), shown + "user-data"})) {
      printLine(stdout, line);
    }
    all.insert(all.end(), found.begin(), found.end());
  }
  // verbose serves twice: the findings were printed in the loop, and the summary is wanted even
  // when there are none.
  return report(all, strict, verbose, verbose);
}

// Checks its arguments, opens the seed, creates the target directory and leaves the writing to
// Render. A failure of Render itself and a pass that would stop are told apart in the message, but
// both give 1.
int render(int argc, char** argv) {
  std::string root, state;
  const option longs[] = {{"root", required_argument, nullptr, 'r'},
                          {"state", required_argument, nullptr, 'S'},
                          {"help", no_argument, nullptr, 'h'},
                          {nullptr, 0, nullptr, 0}};
  Parsed p = parse("render", kRenderUsage, argc, argv, "r:S:h", longs,
                   [&](int c, const std::string& v) {
                     if (c == 'r') root = v;
                     if (c == 'S') state = v;
                   });
  if (p.exit) return *p.exit;
  if (p.operands.empty()) return usageError("render", "missing SEED");
  if (p.operands.size() > 1) return usageError("render", "one SEED only");
  // An empty state is allowed, and means a first pass; an empty root is not.
  if (root.empty()) return usageError("render", "missing --root DIR");

  // The files would land on this machine itself.
  struct stat given, machine;
  // Comparing device and inode also catches "//", "/." and a symbolic link to the root directory.
  // A directory that does not exist yet fails the first stat and is accepted, as it is created
  // below.
  if (::stat(root.c_str(), &given) == 0 && ::stat("/", &machine) == 0 &&
      given.st_dev == machine.st_dev && given.st_ino == machine.st_ino) {
    return usageError("render", "--root must not be the machine's root directory");
  }
  // Opened before the directory is made, so that a bad SEED does not leave a new DIR behind.
  auto seed = bootwright::seed::OpenSeed(p.operands[0]);
  if (!seed) return failure("render", seed.error().message());
  if (auto made = bootwright::platform::MkdirAll(root, 0755); !made) {
    return failure("render", made.error().message());
  }
  auto rendered = bootwright::seed::Render(seed->dir, root, state);
  if (!rendered) return failure("render", rendered.error().message());
  if (rendered->stopped) {
    return failure("render", "a pass would stop: " + rendered->stopped->message());
  }
  printLine(stdout, "wrote under " + root + " the files " +
                       (state.empty() ? "a first" : "the next") + " pass would write, and " +
                       root + "/plan.txt");
  return 0;
}

// Collects the files from SEED or from the options, checks them, and only then writes the image.
// Each refusal returns before the writer is called.
int make(int argc, char** argv) {
  std::string out, user_data, network_config;
  bool fat = false, strict = false;
  const option longs[] = {{"output", required_argument, nullptr, 'o'},
                          {"user-data", required_argument, nullptr, 'u'},
                          {"network-config", required_argument, nullptr, 'n'},
                          {"fat", no_argument, nullptr, 'f'},
                          {"strict", no_argument, nullptr, 's'},
                          {"help", no_argument, nullptr, 'h'},
                          {nullptr, 0, nullptr, 0}};
  Parsed p = parse("make", kMakeUsage, argc, argv, "o:u:n:fsh", longs,
                   [&](int c, const std::string& v) {
                     if (c == 'o') out = v;
                     if (c == 'u') user_data = v;
                     if (c == 'n') network_config = v;
                     if (c == 'f') fat = true;
                     if (c == 's') strict = true;
                   });
  if (p.exit) return *p.exit;
  if (p.operands.size() > 1) {
    return usageError("make", "unexpected argument '" + p.operands[1] + "'");
  }
  const std::string seed_path = p.operands.empty() ? "" : p.operands[0];
  // Tested before the missing -o, so a command line with both faults is told about this one first.
  if (!seed_path.empty() && (!user_data.empty() || !network_config.empty())) {
    return usageError("make", "give SEED or --user-data FILE, not both");
  }
  if (out.empty()) return usageError("make", "missing -o IMAGE");
  // --network-config alone is not enough: without SEED, user-data must be named.
  if (seed_path.empty() && user_data.empty()) {
    return usageError("make", "missing --user-data FILE");
  }

  std::vector<bootwright::seed::ImageFile> files;
  std::vector<Finding> findings;
  // A seed read from an image keeps its copy as long as the image is made.
  std::optional<bootwright::seed::Seed> seed;
  if (!seed_path.empty()) {
    auto opened = bootwright::seed::OpenSeed(seed_path);
    if (!opened) return failure("make", opened.error().message());
    findings = bootwright::seed::CheckSeed(*opened);
    // The name is what the file is called in the image, the path where its content is read. A file
    // that the seed lacks is left out of the list.
    for (const char* name : {"user-data", "network-config"}) {
      const std::string path = bootwright::platform::JoinPath(opened->dir, name);
      if (bootwright::platform::Exists(path)) files.push_back({name, path});
    }
    // opened ends with this block, while files still holds paths below its directory. Without the
    // move, an image's copy would be gone before the writer reads it.
    seed = std::move(*opened);
  } else {
    std::optional<bootwright::seed::SeedFile> net;
    files.push_back({"user-data", user_data});
    if (!network_config.empty()) {
      net = bootwright::seed::SeedFile{network_config, network_config};
      files.push_back({"network-config", network_config});
    }
    // The path to read and the path to show are the same here, unlike in check(), as the user
    // named the files directly. net stays empty without --network-config.
    findings = bootwright::seed::CheckFiles({user_data, user_data}, net);
  }
  // Warnings are printed even when the image is then written; a seed without findings prints
  // nothing here.
  if (report(findings, strict, false, false) != 0) {
    return failure("make", "not writing " + out + ": the seed has findings to fix");
  }
  // At most two names are ever added, so more than one file means that both are there.
  const bool net = files.size() > 1;
  auto written = fat ? bootwright::seed::WriteFAT(out, files)
                     : bootwright::seed::WriteISO(out, files);
  if (!written) return failure("make", written.error().message());
  printLine(stdout, "wrote " + out + ": " +
                       (fat ? "FAT labelled CIDATA" : "ISO 9660 with the volume id cidata") +
                       ", with " + (net ? "user-data and network-config" : "user-data"));
  return 0;
}

}  // namespace

// Reads the program's own options, picks the command and runs it on the rest of the line.
// "bootwright-seed check --help" therefore shows the help of check, not this program's.
int main(int argc, char** argv) {
  // 'V' is missing from the short options below, so only the long form --version works.
  const option longs[] = {{"help", no_argument, nullptr, 'h'},
                          {"version", no_argument, nullptr, 'V'},
                          {nullptr, 0, nullptr, 0}};
  bool version = false;
  // "+": options of the program stop at the command.
  Parsed p = parse("", kUsage, argc, argv, "+h", longs,
                   [&](int c, const std::string&) { version = version || c == 'V'; });
  if (p.exit) return *p.exit;
  // Comes after the whole scan, so --version followed by --help shows the help. Any command after
  // --version is ignored.
  if (version) {
    std::printf("%s %s\n", kProgram, BW_VERSION);
    return 0;
  }
  if (p.operands.empty()) return usageError("", "missing COMMAND");
  const std::string command = p.operands[0];
  // For "bootwright-seed check -s DIR", argc is 4 and there are 3 operands, so sub is 1: the
  // command gets 3 arguments, with "check" as its argv[0].
  int sub = argc - static_cast<int>(p.operands.size());
  int sub_argc = argc - sub;
  char** sub_argv = argv + sub;
  int (*run)(int, char**) = command == "check"    ? check
                            : command == "render" ? render
                            : command == "make"   ? make
                                                  : nullptr;
  if (run == nullptr) return usageError("", "unknown command '" + command + "'");

  // A stop signal (SIGINT, SIGTERM, SIGHUP) ends the command through its
  // normal way out, so that what it made goes (an image's scratch file, the
  // copy of an image seed) and the program it waits for (mcopy) gets the
  // signal too; then the signal ends this program as it would have.
  int status;
  {
    // The inner block ends this object before the signal is raised below, so that the raise does
    // not happen while it is still in force.
    bootwright::platform::StopSignals stop_signals;
    status = run(sub_argc, sub_argv);
  }
  // The signal outranks the status, even when the command had finished with 0.
  if (int sig = bootwright::platform::StopSignal()) {
    printLine(stderr, std::string(kProgram) + " " + command + ": stopped by signal: " +
                          bootwright::platform::SignalName(sig));
    // A signal that ends the process does not flush stdio, and lines still in the buffer would be
    // lost.
    std::fflush(stdout);
    std::raise(sig);
    // The shell's convention for a death by signal: SIGTERM, 15, gives 143.
    return 128 + sig;  // the signal is ignored here
  }
  return status;
}
