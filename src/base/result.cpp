#include "base/result.hpp"

#include <cerrno>
#include <cstring>

namespace sondrel {

Error Error::from_errno(std::string_view what, int err) {
  std::string text(what);
  text += ": ";
  text += std::strerror(err);
  return Error{std::move(text), error_code_of_errno(err)};
}

ErrorCode error_code_of_errno(int err) {
  switch (err) {
    case ENOENT:
      return ErrorCode::not_found;
    case EFBIG:
      return ErrorCode::too_large;
    case ETIMEDOUT:
      return ErrorCode::timed_out;
    case ECANCELED:
      return ErrorCode::cancelled;
    case EINVAL:
      return ErrorCode::invalid_input;
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return ErrorCode::network;
    default:
      return ErrorCode::io;
  }
}

}  // namespace sondrel
