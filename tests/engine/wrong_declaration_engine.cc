// An engine module that declares a launcher function by hand, slightly wrong
// (`char* def` where the launcher has `const char* def`): its reference names
// a function the launcher does not export, so the module must be refused
// when it is loaded, not end the game at the first call.
#include <stdio.h>

#include "orvan_engine.h"

const char* GetSystemPreference(int allUsers, const char* domain, const char* key, char* def);

int vokGetAppName(char* shortName, char* longName, char* appId, int* build) {
  snprintf(shortName, 256, "%s", "Wrong");
  snprintf(longName, 256, "%s", "Wrong Declaration");
  snprintf(appId, 256, "%s", "wrong");
  *build = 1;
  return 1;
}

int vokCreate(int, char**) {
  static char fallback[] = "0";
  return GetSystemPreference(0, "Wrong", "Starts", fallback)[0] == '9';
}

int vokRun(void) { return 0; }
int vokClose(void) { return 0; }
int vokSendIPC(const char*) { return 0; }
