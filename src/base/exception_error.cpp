#include "base/exception_error.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <exception>

namespace sondrel {

Error current_exception_error() {
  try {
    throw;
  } catch (const boost::system::system_error& e) {
    bool aborted = e.code() == boost::asio::error::operation_aborted;
    return Error{e.what(), aborted ? ErrorCode::cancelled : ErrorCode::failed};
  } catch (const std::exception& e) {
    return Error{e.what()};
  } catch (...) {
    return Error{"unknown exception"};
  }
}

}  // namespace sondrel
