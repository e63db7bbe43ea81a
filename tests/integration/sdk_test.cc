// What an engine author meets: a module built with orvan_add_engine that
// names a launcher function the launcher lacks is refused when it is loaded.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/game_test.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

class WrongDeclarationTest : public GameTest {
 protected:
  void SetUp() override { MakeGame(ORVAN_LAUNCHER, ORVAN_WRONG_DECLARATION_ENGINE); }
};

TEST_F(WrongDeclarationTest, IsRefusedAtLoadWithTheLoadersReason) {
  ProcessResult r = RunProcess({game.exe}, LaunchEnv(home));
  ASSERT_TRUE(r.exited) << "not ended by a signal: " << r.signal;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Can't load zizuzo.so!"), std::string::npos) << r.err;
  // The loader names the missing function by its linker name.
  EXPECT_NE(r.err.find("undefined symbol: _Z19GetSystemPreferenceiPKcS0_Pc"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("symbol lookup error"), std::string::npos) << r.err;
}

}  // namespace
