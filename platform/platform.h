// The platform layer: everything the launcher needs from the operating system
// beyond ISO C and POSIX files, declared once. Each platform implements it in
// its own files (platform/*_linux.cc here); the launcher's logic calls only
// these functions, so it reads the same everywhere and can be tested without
// a display.
//
// Contract for an implementer:
//  - Every function returns 1 for success and 0 for failure unless stated.
//  - Text goes in and out as zero-terminated 8-bit strings in caller buffers;
//    nothing is written past `size` bytes, and a result that does not fit is
//    a failure, never a cut value.
//  - No function throws, exits the process or keeps a child process waiting
//    to be reaped.
#ifndef ORVAN_PLATFORM_PLATFORM_H
#define ORVAN_PLATFORM_PLATFORM_H

#include <stdint.h>

// --- Home folder -----------------------------------------------------------
// The current user's home folder, without a trailing '/': $HOME when it is
// a folder of the running user, else that user's password entry when it is.
// 0 when there is none (another user's home is never answered: nothing of
// this process may land there) or it does not fit.
int PlatformHomeFolder(char* out, int size);

// --- The user's own folders and files --------------------------------------
// 1 when `path` is a folder of the running (effective) user that no other
// user may write. With `followLink` 0 a symbolic link there is refused.
int PlatformIsOwnFolder(const char* path, int followLink);
// Takes other users' write permission away from a folder of the running
// user's (one made under umask 000, say). 0 when it is not theirs, is a
// link, or cannot be changed.
int PlatformMakeFolderPrivate(const char* path);
// Opens `path` with `flags` (O_WRONLY, O_CREAT, O_APPEND, ...; never
// O_TRUNC) without following a final link and without blocking on a FIFO;
// the descriptor is close-on-exec. -1 unless it is a regular file owned by
// the running user (a new one is made with mode 0600).
int PlatformOpenOwnFile(const char* path, int flags);

// --- Dialogs ---------------------------------------------------------------
enum PlatformDialogKind {
  kPlatformAlert = 0,     // one OK button
  kPlatformQuestion = 1,  // OK (default) and Cancel
};
// Shows a modal dialog titled `title` with `text` verbatim and waits for the
// answer. Returns 1 only when the user chose OK; an alert that was shown and
// dismissed also returns 1. A dialog nobody could answer returns 0.
int PlatformShowDialog(int kind, const char* title, const char* text);

// 1 when a dialog would reach a person: the backend ORVAN_DIALOG chooses is
// a GUI tool on a display, or a terminal backend with standard input open;
// 0 for "none" and for a run with neither (headless). For what is worth
// telling but not worth blocking a headless run on.
int PlatformDialogReachesSomeone(void);

// Tests replace the dialog backend with a function of their own; null puts
// the real backend back.
typedef int (*PlatformDialogFunction)(int kind, const char* title, const char* text);
void PlatformSetDialogOverride(PlatformDialogFunction fn);

// --- Web browser -----------------------------------------------------------
// Starts the user's browser on `url` without waiting for it. 1 when the
// opener was started.
int PlatformOpenUrl(const char* url);

// --- Process identity ------------------------------------------------------
// 8 bytes naming a running process: bytes 0-3 the process id, bytes 4-7 the
// low 32 bits of its start time, each a uint32_t in host order.
struct PlatformProcessId {
  unsigned char bytes[8];
};
int PlatformCurrentProcess(PlatformProcessId* out);
// 1 when the named process runs now (same start time, not a zombie).
int PlatformProcessIsLive(const PlatformProcessId* id);

// --- Instance lock ---------------------------------------------------------
// An exclusive lock held across the instance guard's read-test-write, so that
// of launches started together exactly one takes the record. Waits a few
// seconds at most, and not past a quit request. Returns a token for
// PlatformUnlockInstance, or -1 when no lock could be had (the guard then
// runs unlocked).
int PlatformLockInstance(void);
void PlatformUnlockInstance(int token);
// The running game's own lock, "game.lock" in `folder` (the game's user
// folder), taken without waiting and then held until the process ends.
// 1: this process holds it (now or from before); 0: another process does;
// -1: it cannot be made.
int PlatformHoldGameLock(const char* folder);

// --- Preferences -----------------------------------------------------------
// A persistent key-value store per scope (nonzero: all users; 0: the current
// user), always for the current machine. Values are 8-bit texts.
// Write and remove return 1 only when the change is on permanent storage.
int PlatformPrefsWrite(int allUsers, const char* domain, const char* key, const char* value);
int PlatformPrefsRemove(int allUsers, const char* domain, const char* key);
// The same for a value that only means something while a process runs (the
// running instance's record): it must survive the process and be consistent
// after a crash or power loss, but need not survive a power loss, so where
// the store can it makes no disk sync. 1 when the change was made.
int PlatformPrefsWriteTransient(int allUsers, const char* domain, const char* key, const char* value);
int PlatformPrefsRemoveTransient(int allUsers, const char* domain, const char* key);
// 1 and the value in `out` when a text value is stored and fits in `size`
// bytes with its terminator; 0 otherwise. Never creates anything.
int PlatformPrefsRead(int allUsers, const char* domain, const char* key, char* out, int size);
// The folder that holds a scope's database, without a trailing '/'. With
// `create` nonzero the folder and any missing parents are made first (a
// user's own folders with mode 0700). 0 when it cannot be named, does not
// fit or, with `create`, cannot be made.
int PlatformPrefsFolder(int allUsers, int create, char* out, int size);
// How long a read or write waits for another process's lock on a database
// before it gives up (default 500 ms). For tests.
void PlatformPrefsSetBusyTimeout(int milliseconds);

// --- Executable ------------------------------------------------------------
// The running executable's full path with every symbolic link resolved,
// whatever argv[0] says. 0 when it is not known or does not fit.
int PlatformExecutablePath(char* out, int size);

// --- Quit requests ---------------------------------------------------------
// The desktop's requests to end the program: SIGTERM, SIGINT and SIGHUP here.
// They never end the process by themselves; each one is handed once to a
// function of the caller's, on a thread of the platform's, and only while
// requests are accepted. Requests that arrive while they are not are held
// and handed on, once each, when they are accepted again.
typedef void (*PlatformQuitFunction)(void);
// Puts back what a parent may have changed and the launcher relies on: the
// end of a child is reported (SIGCHLD not ignored), a file past the size
// limit fails a write instead of ending the process (SIGXFSZ), and none of
// these or the quit signals is blocked. Call first thing in main.
void PlatformResetInheritedSignals(void);
// Starts watching (once per process; a later call only replaces `deliver`).
// A signal that is ignored, or already has a handler, is left as it is.
// 0 when watching could not start: the signals then keep their defaults.
int PlatformWatchQuitRequests(PlatformQuitFunction deliver);
// Nonzero: held requests are handed on now, on the calling thread, and later
// ones as they come. Zero: from the return on, no request is being handed on
// and new ones are held. Callers bracket the time `deliver` may run.
void PlatformAcceptQuitRequests(int accept);
// How many requests have arrived so far, handed on or held.
int PlatformQuitRequestCount(void);

// --- Crash reports ---------------------------------------------------------
// When the process dies of SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT, a text
// report "crash-YYYYMMDD-HHMMSS-PID.txt" (UTC) is written into a folder: the
// signal and fault address, the crashing thread's backtrace as address inside
// module and module path, every loaded module with its load address and GNU
// build id, the caller's header text and the last lines of the log. The log
// gets a line naming the report, the newest ten reports are kept, and the
// signal then goes on with its default action (exit status, core dump).
//
// Installs the handlers, once per process. 0 when they are not installed:
// under AddressSanitizer (it reports crashes itself), when the environment
// variable ORVAN_CRASH_REPORTS is "0", or when the system refuses.
int PlatformCrashReportsInstall(void);
// Where reports go (`folder` ends in '/'; empty: nowhere), the header text
// (whole lines) and the log's open descriptor (-1: none). Copied; 0 when a
// text does not fit, and the earlier settings stay.
int PlatformCrashReportsSet(const char* folder, const char* header, int logDescriptor);
// 1 and the full path of the report that a crashed earlier run wrote into
// `folder` and nobody has been told of yet, which is then forgotten; 0 when
// there is none.
int PlatformCrashReportsTakePrevious(const char* folder, char* out, int size);

// --- Second-launch channel -------------------------------------------------
// A socket through which a second launch hands its messages to the running
// game: one per game and user, in a folder only that user can enter
// ($XDG_RUNTIME_DIR, else /tmp/orvan-<uid>). Each side checks that the other
// runs as the same user. A message is 1 to 4095 bytes without a zero byte;
// the game answers each one, and "taken" means queued, not yet handled.
enum PlatformChannelResult {
  kChannelTaken = 1,      // the game took (queued) every message
  kChannelAbsent = 0,     // nobody listens: no game of this user runs here
  kChannelForeign = -1,   // the listener or the recorded game is another user's
  kChannelBusy = -2,      // a listener that did not answer in time
  kChannelRefused = -3,   // the game refused a message
  kChannelUnusable = -4,  // no private folder, or a path too long for a socket
};
// The socket's path for the game `name`. 0, with the reason in `why`, when
// there is no private folder for it or the path does not fit a socket.
int PlatformChannelPath(const char* name, char* out, int size, char* why, int whySize);

// Called on the channel's own thread for each message (zero-terminated);
// returns 1 to take it, 0 to refuse it. `note` is a refusal the channel
// made itself (message null): a foreign peer, an oversized or broken
// message, a silent peer.
typedef int (*PlatformChannelReceive)(const char* message, const char* note);
// Starts listening for `name` (a stale socket file is replaced). 1 when
// listening (also when already listening for it), -1 when another process
// answers there, 0 when no channel can be had (reason in `why`).
int PlatformChannelListen(const char* name, PlatformChannelReceive receive, char* why, int whySize);
// Stops listening and removes the socket file, when it is still ours.
void PlatformChannelStop(void);
// 1 while this process listens.
int PlatformChannelListening(void);

// The sending side. Connects to the game `name`; on kChannelTaken `*fd` is
// the connection for PlatformChannelSend. Every wait ends at `deadlineMs`
// (PlatformNowMs's clock).
int PlatformChannelConnect(const char* name, long long deadlineMs, int* fd, char* why, int whySize);
int PlatformChannelSend(int fd, const char* message, long long deadlineMs);
void PlatformChannelClose(int fd);
// A monotonic clock in milliseconds.
long long PlatformNowMs(void);
// 1 when the named process runs as this user.
int PlatformProcessIsOwn(const PlatformProcessId* id);

// --- Window raise ------------------------------------------------------------
// Asks the window manager to bring the X11 `window` to the front for a
// launch that the desktop started with `startupId` (DESKTOP_STARTUP_ID) or
// `token` (XDG_ACTIVATION_TOKEN); either may be empty. Loads the X library
// only now. 1 when the request was sent.
int PlatformRaiseWindow(unsigned long window, const char* startupId, const char* token);

#endif
