// SPDX-License-Identifier: Apache-2.0
#include "internal/platform/error.h"

#include <cerrno>
#include <cstring>

#include "internal/platform/quote.h"

namespace bootwright::platform {

// Keeps an error as a chain of immutable nodes, each with its full message and a shared pointer to
// the node it wraps, if any. Wrap puts a new node in front and leaves the old ones as they were,
// so copies of an Error share nodes and a cause lives as long as something wraps it. The queries
// walk from the outermost node inward and stop at the first match.
struct Error::Node {
  std::string message;
  int sys_errno = 0;
  std::shared_ptr<const Node> cause;
  int line = 0;
};

Error::Error(std::string message, int sys_errno)
    : node_(std::make_shared<Node>(Node{std::move(message), sys_errno, nullptr})) {}

Error Error::Wrap(std::string_view prefix, const Error& cause,
                  std::string_view suffix) {
  std::string message;
  message.reserve(prefix.size() + cause.message().size() + suffix.size());
  message.append(prefix).append(cause.message()).append(suffix);
  // The new node has no errno or line of its own, so sys_errno() and line() look past it to the
  // cause.
  return Error(std::make_shared<Node>(Node{std::move(message), 0, cause.node_}));
}

Error Error::FromErrno(std::string_view op, std::string_view path, int err) {
  std::string message(op);
  // A path can carry outside text (a MAC address in a unit file name).
  message.append(" ").append(QuoteIfUnprintable(path)).append(": ").append(std::strerror(err));
  return Error(std::move(message), err);
}

Error Error::AtLine(int line, std::string problem) {
  return Error(std::make_shared<Node>(Node{std::move(problem), 0, nullptr, line}));
}

const std::string& Error::message() const { return node_->message; }

bool Error::Is(const Error& sentinel) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    // Copies of a sentinel share its node and match; an equal text in a separately built Error
    // does not.
    if (n == sentinel.node_.get()) return true;
  }
  return false;
}

int Error::sys_errno() const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n->sys_errno != 0) return n->sys_errno;
  }
  return 0;
}

bool Error::IsNotExist() const {
  return sys_errno() == ENOENT;
}

int Error::line(std::string* problem) const {
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n->line != 0) {
      if (problem != nullptr) *problem = n->message;
      return n->line;
    }
  }
  return 0;
}

}  // namespace bootwright::platform
