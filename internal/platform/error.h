// SPDX-License-Identifier: Apache-2.0
// Error values: a message plus an optional cause. Each layer adds its
// context in front of the message it got ("reading state: open ...: ...")
// and keeps the error it wrapped, so that Is() can still recognise a
// sentinel error anywhere down the chain.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace bootwright::platform {

class Error {
 public:
  // A leaf error. A non-zero sys_errno records the system's reason, so that
  // callers can ask IsNotExist().
  explicit Error(std::string message, int sys_errno = 0);

  // Wraps cause: the message is prefix + cause's message + suffix. The
  // cause stays attached for Is().
  static Error Wrap(std::string_view prefix, const Error& cause,
                    std::string_view suffix = {});

  // "op path: reason", where reason is strerror(err), e.g.
  // "open /etc/hosts: No such file or directory", with a path that does not
  // print quoted (QuoteIfUnprintable). Keeps err for IsNotExist.
  static Error FromErrno(std::string_view op, std::string_view path, int err);

  // A leaf error about a line (1-based) of a text being read, such as a YAML
  // document: the message is the problem alone, and the errors that wrap it
  // say where ("yaml: line 3: %w"). The line stays with the error as data.
  static Error AtLine(int line, std::string problem);

  const std::string& message() const;

  // Whether sentinel (compared by identity, not by text) is this error or
  // anywhere in its cause chain.
  bool Is(const Error& sentinel) const;

  // The first system error number found along the chain, 0 when none.
  int sys_errno() const;

  // The chain holds ENOENT: the path or one of its directories is missing.
  // A regular file where a directory should be (ENOTDIR) is not "missing".
  bool IsNotExist() const;

  // The line of the first error along the chain made by AtLine, 0 when none;
  // *problem, when given and a line is found, gets that error's message.
  int line(std::string* problem = nullptr) const;

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// The outcome of an operation that can fail: a T, or the Error saying why.
// [[nodiscard]]: a call whose Result is dropped does not compile quietly; a
// caller that means to ignore a failure says so with a (void) cast.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> e)  // NOLINT: implicit by design
      : std::expected<T, Error>(std::move(e)) {}
};

inline std::unexpected<Error> Fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace bootwright::platform

// TRY(expr): evaluates a Result; on error returns it unchanged from the
// enclosing function, otherwise yields the value (nothing for Result<void>).
#define TRY(...)                                                     \
  ({                                                                 \
    auto&& bw_try_result_ = (__VA_ARGS__);                           \
    if (!bw_try_result_)                                             \
      return ::std::unexpected(::std::move(bw_try_result_).error()); \
    ::std::move(bw_try_result_).value();                             \
  })
