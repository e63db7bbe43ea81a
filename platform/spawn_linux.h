// Starting helper programs (dialog tools, the browser opener) on Linux.
// Internal to platform/; not part of the platform interface.
#ifndef ORVAN_PLATFORM_SPAWN_LINUX_H
#define ORVAN_PLATFORM_SPAWN_LINUX_H

#include <spawn.h>
#include <stddef.h>
#include <sys/types.h>

// Initialises `attr` so that the child starts with no signal blocked and the
// default action for the signals the launcher handles or ignores itself
// (quit requests, SIGPIPE, SIGCHLD): a tool must not inherit our handling.
// `flags` adds spawn flags such as POSIX_SPAWN_SETSID. Destroy `attr` after use.
void InitChildSpawnAttr(posix_spawnattr_t* attr, short flags);

// Initialises `actions` so that the child's standard streams are /dev/null
// and nothing else of ours is open in it: a tool that nobody reads must not
// hold our pipes open. Destroy `actions` after use.
void InitChildQuietFiles(posix_spawn_file_actions_t* actions);

// Adds to `actions` the closing, in the child, of every descriptor of ours
// from `from` up.
void AddCloseFrom(posix_spawn_file_actions_t* actions, int from);

// Looks `name` up in $PATH (a default one when it is not set) and writes the
// first executable regular file found into `out`. Empty entries, which name
// the working folder (the game's resources folder, or wherever the player
// stood), are not searched. 0 when there is none.
int FindProgramInPath(const char* name, char* out, size_t size);

// Fills `out` (`size` entries, the last a null) with the environment for a
// helper program: this process's, with the SDL_ variables as they were when
// the launcher started (what it or the media layer set for themselves,
// SDL_HAS3BUTTONMOUSE say, stays with them), less the desktop's one-shot
// launch variables (DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN), which belong
// to this launch's own window. The texts stay this process's: use `out`
// before the environment changes. 0 when it does not fit.
int ChildEnvironment(char** out, int size);

// A child that must not outlive a crash of this process (a dialog tool on
// the screen): the crash handler ends it before the process dies. One at a
// time; 0 forgets it. (platform/crash_linux.cc)
void EndChildOnCrash(pid_t pid);

#endif
