#include "tests/support/desktop_entry.h"

#include "tests/support/test_support.h"

namespace orvan_test {

std::string DesktopValue(const std::string& entry, const std::string& key) {
  for (const std::string& line : SplitLines(entry)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

std::string ExecProgram(const std::string& value) {
  std::string exec;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      ++i;
      char c = value[i];
      exec += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    } else {
      exec += value[i];
    }
  }
  if (exec.empty() || exec[0] != '"') return exec.substr(0, exec.find(' '));
  std::string out;
  for (size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
    if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
    out += exec[i];
  }
  return out;
}

}  // namespace orvan_test
