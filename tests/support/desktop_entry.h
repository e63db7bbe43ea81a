// Reading desktop entries as a desktop environment does, to start what they name.
#ifndef ORVAN_TESTS_SUPPORT_DESKTOP_ENTRY_H
#define ORVAN_TESTS_SUPPORT_DESKTOP_ENTRY_H

#include <string>

namespace orvan_test {

// The value of `key` in a desktop entry's text, "" when absent.
std::string DesktopValue(const std::string& entry, const std::string& key);

// The program of an Exec value: the string escapes undone first (a doubled
// backslash is one), then the first argument, quoted or not.
std::string ExecProgram(const std::string& value);

}  // namespace orvan_test

#endif
