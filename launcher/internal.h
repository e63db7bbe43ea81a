// Launcher state shared between its own files but not exported to engines.
#ifndef ORVAN_LAUNCHER_INTERNAL_H
#define ORVAN_LAUNCHER_INTERNAL_H

#include <stddef.h>

#define ORVAN_HIDDEN __attribute__((visibility("hidden")))

// Scratch buffer returned by the folder queries and GetSystemPreference; a
// result pointing into it holds only until the next call of any of them.
extern char s_sTempPath[1024] ORVAN_HIDDEN;

// snprintf that refuses rather than cuts: 1 when the whole text fit in `size`
// bytes, else 0 with `out` emptied.
int FormatWhole(char* out, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4))) ORVAN_HIDDEN;

// The preferences domain of an application name (util/prefs.cc): the name
// under the vendor's prefix, or "!name" as it is. 0 when it does not fit.
int ComposeDomain(const char* name, char (&domain)[256]) ORVAN_HIDDEN;

// The log of a first cycle, which may yet hand over to a running instance
// that writes the same file: InitLogKeeping opens it for appending, leaving
// what is there, and keeps this launch's own text; LogStartAnew, once the
// launch goes on to run the game, empties the file and writes that text back.
// LogStartAnew does nothing for a log opened any other way.
// LogStartAnew first keeps what the file held before as <name>.prev.txt
// (see LogFilePath), so a hand-off never rotates the log, and a launch that
// runs the game (or the uninstall) always does.
void InitLogKeeping(void) ORVAN_HIDDEN;
void LogStartAnew(void) ORVAN_HIDDEN;

// The log's path: the user folder, the executable's name without a
// three-letter extension, and `suffix` (".txt", ".prev.txt"). 0 when it does
// not fit in `size` bytes.
int LogFilePath(char* name, size_t size, const char* suffix) ORVAN_HIDDEN;

// The open log's file descriptor, -1 when none is open.
int LogDescriptor(void) ORVAN_HIDDEN;

// The closing banner, written out, with the file left open: for a process
// that is about to end on a thread other than the one that may still be
// logging (closing it there would let that thread's next line start a new,
// empty log).
void LogCloseForEnd(void) ORVAN_HIDDEN;

// How a game that leaves no other way is still seen out (launcher/ending.cc):
// an exit() during a cycle, and a quit request asked again after the game
// had the first. WatchEndings once per process; CycleRunning brackets the
// time from vokCreate to vokClose.
void WatchEndings(void) ORVAN_HIDDEN;
void CycleRunning(int running) ORVAN_HIDDEN;

// The game's standard output and error, when they are not a terminal, also
// go to <log name>.out.txt (the last launch's kept as .out.prev.txt), 4 MiB
// at most; from the first cycle that runs the game to the process's end.
void KeepGameOutput(void) ORVAN_HIDDEN;
void StopKeepingGameOutput(void) ORVAN_HIDDEN;

// Sets up the crash report of this cycle (the handler, once per process) and,
// in the first cycle, logs where the report of a crashed earlier run is.
void PrepareCrashReports(int cycle) ORVAN_HIDDEN;

// SetSystemPreference and RemoveSystemPreference for a value that names a
// running process: read back by GetSystemPreference like any other, kept
// consistent through a crash or power loss, but not waited onto the disk.
int SetTransientPreference(int allUsers, const char* domain, const char* key, const char* value) ORVAN_HIDDEN;
int RemoveTransientPreference(int allUsers, const char* domain, const char* key) ORVAN_HIDDEN;

// The resources folder of the bundle that holds the running executable,
// found from the executable itself (not from argv[0], which the caller
// chooses), absolute and without a trailing '/'. The engine module and the
// uninstall list are opened only inside it. Empty until EnterResourcesFolder
// succeeds.
extern char g_ResourcesFolder[4096] ORVAN_HIDDEN;
// Finds that folder, makes it the working directory and g_AppPath (when it
// fits). 0 when the executable is not known or the folder cannot be entered.
int EnterResourcesFolder(void) ORVAN_HIDDEN;
// Tests that run launch cycles inside their own process name the executable
// whose bundle stands for theirs; null goes back to the real one.
void SetExecutablePathForTests(const char* path) ORVAN_HIDDEN;
// `name` inside g_ResourcesFolder; 0 when the folder is not known or the
// path does not fit.
int ResourcesFile(const char* name, char* out, size_t size) ORVAN_HIDDEN;

#endif
