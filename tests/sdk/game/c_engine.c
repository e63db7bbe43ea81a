/* An engine in C: the preferences, the log and the hex codec through their C
 * names, and a launcher global. */
#include <stdio.h>
#include <stdlib.h>

#include "orvan_engine.h"
#include "orvan_launcher.h"

int vokGetAppName(char* shortName, char* longName, char* appId, int* build) {
  snprintf(shortName, 256, "%s", "CGame");
  snprintf(longName, 256, "%s", "C Game");
  snprintf(appId, 256, "%s", "c-game");
  *build = 1;
  return 1;
}

int vokCreate(int argc, char** argv) {
  static const unsigned char id[2] = {0xC0, 0xDE};
  char hex[5];
  char value[16];
  int starts = atoi(OrvanGetPreference(0, "SdkGame", "CStarts", "0")) + 1;
  int stored;
  (void)argc;
  (void)argv;
  snprintf(value, sizeof value, "%d", starts);
  stored = OrvanSetPreference(0, "SdkGame", "CStarts", value);
  if (!OrvanBytesToHex(id, 2, hex, sizeof hex)) hex[0] = '\0';
  OrvanLogf("[c] start %d stored %d hex %s in %s on %s\n", starts, stored, hex, g_AppNameLong,
            ORVAN_LAUNCHER_VERSION);
  OrvanLogFlush();
  return 0;
}

int vokRun(void) { return 0; }
int vokClose(void) { return 0; }
int vokSendIPC(const char* message) {
  (void)message;
  return 0;
}
