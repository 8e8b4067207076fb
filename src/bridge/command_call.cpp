#include "bridge/command_call.hpp"

#include "base/json_writer.hpp"

namespace sondrel::bridge {

ReplyHandle::ReplyHandle(std::string command,
                         std::function<void(shell::CommandRequest::Reply)> respond)
    : command_(std::move(command)), respond_(std::move(respond)) {}

ReplyHandle::~ReplyHandle() {
  if (respond_) reject_text("Command " + command_ + " ended without a reply");
}

void ReplyHandle::resolve(std::string json) {
  if (!respond_) return;
  auto respond = std::move(respond_);
  respond_ = nullptr;
  respond({true, std::move(json)});
}

void ReplyHandle::reject_text(const std::string& text) {
  if (!respond_) return;
  auto respond = std::move(respond_);
  respond_ = nullptr;
  respond({false, write_json_text(text)});
}

}  // namespace sondrel::bridge
