// A private X server (Xvfb) for the tests that need a real display.
#ifndef ORVAN_TESTS_SUPPORT_XSERVER_H
#define ORVAN_TESTS_SUPPORT_XSERVER_H

#include <sys/types.h>

#include <string>

#include "tests/support/test_support.h"

namespace orvan_test {

// Starts `xvfb` on a display number nobody uses (no lock file, no socket),
// writing its output to `log`; stopped when the object goes away.
// display() is empty when no server could be started. The server's HOME and
// runtime folder are a temporary folder of its own, so that nothing of it
// lands outside the test's folders. `screen` is Xvfb's WxHxDEPTH.
class XServer {
 public:
  XServer(const std::string& xvfb, const std::string& log, const std::string& screen = "800x600x24");
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }

 private:
  void Stop();
  TempDir home_;
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace orvan_test

#endif
