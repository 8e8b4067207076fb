#include "support/child_report.hpp"

#include <fstream>

namespace sondrel::testing {

std::optional<ChildReport> read_child_report(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  ChildReport report;
  std::string key;
  while (in >> key) {
    in.get();  // the blank after the key
    if (key == "arg") {
      size_t len = 0;
      in >> len;
      in.get();
      std::string value(len, '\0');
      in.read(value.data(), static_cast<std::streamsize>(len));
      report.args.push_back(value);
      in.get();  // newline
    } else {
      std::string value;
      std::getline(in, value);
      report.fields[key] = value;
    }
  }
  return report;
}

}  // namespace sondrel::testing
