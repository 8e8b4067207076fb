#include "base/result.hpp"

#include <cstring>

namespace sondrel {

Error Error::from_errno(std::string_view what, int err) {
  std::string text(what);
  text += ": ";
  text += std::strerror(err);
  return Error{std::move(text)};
}

}  // namespace sondrel
