// Outside text in the log: it cannot start a line of its own.
#include <gtest/gtest.h>

#include <string>

#include "launcher/internal.h"

namespace {

TEST(LogEscape, ControlBytesAreEscapedAndTheRestKept) {
  struct Case {
    const char* text;
    const char* logged;
  };
  const Case cases[] = {
      {"/saves/one.sav", "/saves/one.sav"},
      {"a\n[crash] SIGSEGV: forged", "a\\n[crash] SIGSEGV: forged"},
      {"cr\r tab\t esc\x1b del\x7f", "cr\\r tab\\t esc\\x1b del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // UTF-8 as it is
  };
  for (const Case& c : cases) {
    char out[kLogTextSize];
    EXPECT_EQ(std::string(EscapeForLog(c.text, out, sizeof out)), c.logged) << c.text;
  }
  char small[12];
  EXPECT_EQ(std::string(EscapeForLog("\n\n\n\n\n\n", small, sizeof small)), "\\n\\n\\n\\n...")
      << "cut between escapes, and said to be cut";
}

}  // namespace
