// The end of the process through exit(): glibc's on_exit hands the handler
// the status, which atexit does not.
#include <stdlib.h>

#include "platform/platform.h"

namespace {

PlatformExitHook s_hook;  // set on the main thread before any cycle

void OnExit(int status, void*) {
  PlatformExitHook hook = s_hook;
  if (hook != nullptr) hook(status);
}

}  // namespace

int PlatformWatchExit(PlatformExitHook hook) {
  static int registered;
  s_hook = hook;
  if (registered) return 1;
  registered = on_exit(OnExit, nullptr) == 0;
  return registered;
}
