#include "platform/unavailable_services.hpp"

namespace sondrel::platform {

Result<ClipboardContents> UnavailableClipboard::read() {
  return make_error(std::string(kNoClipboardError));
}

Result<void> UnavailableClipboard::write(const ClipboardContents&) {
  return make_error(std::string(kNoClipboardError));
}

Result<SavedClipboard> UnavailableClipboard::save_all(size_t) {
  return make_error(std::string(kNoClipboardError));
}

Result<void> UnavailableClipboard::restore_all(const SavedClipboard&) {
  return make_error(std::string(kNoClipboardError));
}

ForegroundApp UnavailableForegroundWindow::foreground_window_app() {
  return {.process_name = std::string(kUnknownApp), .description = std::string(kUnknownApp)};
}

Result<bool> UnavailableForegroundWindow::focused_element_is_editable() {
  return make_error(std::string(kNoFocusedElementError));
}

}  // namespace sondrel::platform
