// Crash reports of the running game: what a report says about this launch,
// refreshed every cycle, and the note in the log of the next launch that a
// run before it crashed.
#include <stdio.h>

#include "launcher/internal.h"
#include "launcher/launcher.h"
#include "platform/platform.h"

void PrepareCrashReports(int cycle) {
  if (cycle == 0) {
    char previous[1024];
    if (PlatformCrashReportsTakePrevious(UserFolderDescriptor(), g_UserPath, previous, sizeof previous)) {
      char text[kLogTextSize];
      Logf("[crash] The previous run crashed; its report is %s\n", EscapeForLog(previous, text, sizeof text));
    }
  }
  if (!PlatformCrashReportsInstall()) return;
  char header[2048];
  // A header that does not fit is cut: the report is still worth having.
  snprintf(header, sizeof header,
           "launcher: Orvan launcher %s, %s\n"
           "game: %s (%s), id %s, build %d\n"
           "cycle: %d\n",
           ORVAN_VERSION, g_AppExePath, g_AppNameLong, g_AppNameShort, g_AppID, g_nBuild, cycle);
  PlatformCrashReportsSet(UserFolderDescriptor(), g_UserPath, header, LogDescriptor());
}
