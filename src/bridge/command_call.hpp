#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/shell.hpp"

namespace sondrel::bridge {

// The one-shot reply of a call. Replies at most once, from any thread; a handle dropped without
// a reply rejects the call with "Command {name} ended without a reply", so that the page never
// waits forever.
class ReplyHandle {
 public:
  ReplyHandle(std::string command, std::function<void(shell::CommandRequest::Reply)> respond);
  ReplyHandle(ReplyHandle&&) noexcept = default;
  ReplyHandle& operator=(ReplyHandle&&) = delete;
  ReplyHandle(const ReplyHandle&) = delete;
  ~ReplyHandle();

  // `json` is the reply value as JSON text.
  void resolve(std::string json);
  // Rejects with a JSON string holding `text`.
  void reject_text(const std::string& text);
  bool replied() const { return !respond_; }

 private:
  std::string command_;
  std::function<void(shell::CommandRequest::Reply)> respond_;
};

// What a command body may use of its call besides its typed arguments: the shell it came
// through (the application handle), the calling window and, for raw calls, the body and headers.
struct CommandContext {
  shell::Shell* shell = nullptr;
  std::string window_label;
  std::optional<shell::CommandRequest::RawBody> raw;
};

// One call taken over by the dispatcher.
struct CommandCall {
  std::string name;
  std::optional<std::string> json_args;
  CommandContext context;
  ReplyHandle reply;
};

}  // namespace sondrel::bridge
