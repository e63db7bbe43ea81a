// An engine in C++: the preferences and the log through the launcher's own
// names, the string list and a file-name helper.
#include <stdio.h>
#include <stdlib.h>

#include "orvan_engine.h"
#include "orvan_launcher.h"

int vokGetAppName(char* shortName, char* longName, char* appId, int* build) {
  snprintf(shortName, 256, "%s", "CppGame");
  snprintf(longName, 256, "%s", "Cpp Game");
  snprintf(appId, 256, "%s", "cpp-game");
  *build = 1;
  return 1;
}

int vokCreate(int, char**) {
  int starts = atoi(GetSystemPreference(0, "SdkGame", "CppStarts", "0")) + 1;
  char value[16];
  snprintf(value, sizeof value, "%d", starts);
  int stored = SetSystemPreference(0, "SdkGame", "CppStarts", value);
  SStringList list("a, b ,c", ',', 1, 0);
  Logf("[cpp] start %d stored %d items %d %s file %s on %s\n", starts, stored, list.Count(), list.GetItem(1),
       GetFileName("/x/y/z.dat"), ORVAN_LAUNCHER_VERSION);
  Logf_flush();
  return 0;
}

int vokRun(void) { return 0; }
int vokClose(void) { return 0; }
int vokSendIPC(const char*) { return 0; }
