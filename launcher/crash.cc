// Crash reports of the running game: what a report says about this launch,
// refreshed every cycle, and what the next launch that runs the game tells
// the player of a run before it that crashed.
#include <stdio.h>
#include <string.h>

#include "launcher/desktop.h"
#include "launcher/internal.h"
#include "launcher/launcher.h"
#include "platform/platform.h"

namespace {

// Once per report: the report's note is gone once it was taken, whatever the
// player answers. Only a launch that runs the game gets here, never one that
// hands over (the running game's player was told already, or is being told).
void TellOfCrash(const char* report) {
  if (!TheBundleOptions()->crashNotice) {
    Logf("[crash] Not shown to the player: the game turned the notice off\n");
    return;
  }
  // Headless, or ORVAN_DIALOG=none: the line above in the log is all.
  if (!PlatformDialogReachesSomeone()) return;
  const char* slash = strrchr(report, '/');
  const char* name = slash != nullptr ? slash + 1 : report;
  // The tool is dressed as the game: the desktop names it with the game's
  // entry and icon, not the tool's.
  char id[256];
  char icon[sizeof g_ResourcesFolder + 64];
  PlatformDialogLook look = {"Open Folder", "Not Now", nullptr, nullptr};
  if (GameDesktopId(id, sizeof id)) look.appId = id;
  if (GameIconFile(icon, sizeof icon)) look.icon = icon;
  // Every line is broken here (the tool wraps none): the folder's path on a
  // line of its own, whole.
  char text[2048];  // room for the longest name, report and folder
  snprintf(text, sizeof text,
           "%s quit unexpectedly the last time it ran.\n\n"
           "A report of what happened was saved as %s\n"
           "in the game's data folder:\n%s\n\n"
           "Open that folder?",
           g_AppNameLong, name, g_UserPath);
  if (PlatformShowAsGame(kPlatformQuestion, &look, g_AppNameLong, text) != 1) {
    Logf("[crash] The player was told; the folder was not opened\n");
    return;
  }
  char url[4096];
  if (FileUrl(g_UserPath, url, sizeof url) && PlatformOpenFolderUrl(url)) {
    Logf("[crash] The player was told and asked to see the report's folder\n");
    return;
  }
  Logf("[crash] The player was told; the folder could not be opened (neither xdg-open nor gio)\n");
  // The player asked for it: a log line alone would leave them with nothing.
  snprintf(text, sizeof text,
           "The folder could not be opened: this system has no program for it\n"
           "(xdg-open or gio).\n\n"
           "The report %s is in this folder:\n%s",
           name, g_UserPath);
  PlatformShowAsGame(kPlatformAlert, &look, g_AppNameLong, text);
}

// Only when there is something to tell, in a frame of its own: in
// PrepareCrashReports' frame its buffers would deepen the stack of every
// launch (the compiler probes every page of a large frame).
__attribute__((noinline)) void TellOfPreviousCrash(const char* previous) {
  char text[kLogTextSize];
  Logf("[crash] The previous run crashed; its report is %s\n", EscapeForLog(previous, text, sizeof text));
  TellOfCrash(previous);
}

}  // namespace

void PrepareCrashReports(int cycle) {
  char previous[1024];
  int tell = cycle == 0 &&
             PlatformCrashReportsTakePrevious(UserFolderDescriptor(), g_UserPath, previous, sizeof previous);
  // Reports first: a crash while the player reads of the last one is
  // reported like any other (and ends the dialog with it).
  if (PlatformCrashReportsInstall()) {
    char header[2048];
    // A header that does not fit is cut: the report is still worth having.
    // Cycles are counted from 1, as a game shows them to its player.
    snprintf(header, sizeof header,
             "launcher: Orvan launcher %s, %s\n"
             "game: %s (%s), id %s, build %d\n"
             "cycle: %d\n",
             ORVAN_VERSION, g_AppExePath, g_AppNameLong, g_AppNameShort, g_AppID, g_nBuild, cycle + 1);
    PlatformCrashReportsSet(UserFolderDescriptor(), g_UserPath, header, LogDescriptor());
  }
  if (tell) TellOfPreviousCrash(previous);
}
