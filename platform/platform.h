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
// The same for `name` (no '/') inside the open folder `folder` (AT_FDCWD:
// the working folder).
int PlatformOpenOwnFileAt(int folder, const char* name, int flags);
// Opens the folder `below` ('/'-separated names, no "..") inside the folder
// `base` and returns a close-on-exec descriptor of it, -1 on failure. `base`
// and every folder on the way must be the running user's own; one others may
// write is first made private (as PlatformMakeFolderPrivate). A link on the
// way is followed only from a folder so checked (only the user can have made
// it there); the last folder is never a link. With `create` nonzero, missing folders are made
// with mode 0700. Files opened through the descriptor stay in that folder
// even when a folder on the way is renamed or replaced afterwards.
int PlatformOpenOwnFolders(const char* base, const char* below, int create);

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

// A dialog of the game's own, dressed as the game: a GUI tool shows it with
// the game's window class and icon (the desktop's top bar and task list then
// name the game, not the tool), a question's buttons labelled `look->yes` and
// `look->no`, an alert as information rather than an error, and no line
// breaks but the text's own. Elsewhere as PlatformShowDialog. 1 for `yes`.
struct PlatformDialogLook {
  const char* yes;    // null: "OK"
  const char* no;     // null: "Cancel"
  const char* appId;  // the game's desktop entry id, or null
  const char* icon;   // an icon file, or null
};
int PlatformShowAsGame(int kind, const PlatformDialogLook* look, const char* title, const char* text);

// Tests replace the dialog backend with a function of their own; null puts
// the real backend back.
typedef int (*PlatformDialogFunction)(int kind, const char* title, const char* text);
void PlatformSetDialogOverride(PlatformDialogFunction fn);

// --- Web browser -----------------------------------------------------------
// Starts the user's browser on `url` without waiting for it. 1 when the
// opener was started.
int PlatformOpenUrl(const char* url);
// Opens the folder `url` (file://) in the player's file manager: as above,
// else with `gio open`. 1 when an opener was started.
int PlatformOpenFolderUrl(const char* url);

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
// seconds at most, and not past a quit request; once a wait has run out,
// later calls in the same process only try, until one gets it. Returns a
// token for PlatformUnlockInstance, or -1 when no lock could be had (the
// guard then runs unlocked).
int PlatformLockInstance(void);
void PlatformUnlockInstance(int token);
// The running game's own lock, "game.lock" in the open folder `folder` (the
// game's user folder), taken without waiting and then held until the process
// ends.
// 1: this process holds it (now or from before); 0: another process does;
// -1: it cannot be made.
int PlatformHoldGameLock(int folder);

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
// A game that throws the quit event away must still be ended by a player who
// asks again. A request that comes while requests are accepted, at least
// one second after an earlier one was handed on in the same accepting
// period (the game has had it and has not ended), is not handed on: `end`
// runs on the platform's thread with the signal's number, then the process
// ends by that signal's default action, as a program without a handler of
// its own would. Requests within the second are handed on as usual (a
// logout sends SIGHUP and SIGTERM together). While `end` runs the accepting
// period cannot close: a main thread leaving the game waits in
// PlatformAcceptQuitRequests(0) and never starts its own cleanup. Until a
// function is given (or with null), every request is handed on.
typedef void (*PlatformUnansweredQuitFunction)(int signal);
void PlatformOnUnansweredQuit(PlatformUnansweredQuitFunction end);

// --- The standard streams and the game's output -----------------------------
// Descriptors 0, 1 and 2 that the process was started without are opened on
// /dev/null, so that nothing the launcher opens later takes their numbers
// (a pipe at 1 would get whatever the game prints). First thing in main.
// 0 when one could not be had.
int PlatformOpenStandardStreams(void);
// Standard output and error that are not a terminal are carried into the
// file `path` as well as to where they went before; a terminal is left
// alone. `previousPath` gets what `path` held (the last launch's output).
// The file keeps at most `cap` bytes (16 MiB at most): past that it keeps
// its newest half after a note, so it holds the newest output, at least
// half the cap of it. Both streams leading to one place go through one pipe,
// in order. The carrying outlives the process: what the game wrote before
// any ending (a signal, _exit) and what programs it started write later
// reach the file and where the streams went. 1 when at least one stream is
// carried.
int PlatformKeepOutput(const char* path, const char* previousPath, long cap);
// Starts the process that does the carrying for PlatformKeepOutput ahead of
// need, from the launcher executable's pre-initialisers (before the
// libraries' constructors load the media layer), when the three standard
// descriptors are open and output or error is not a terminal. It waits for
// PlatformKeepOutput's pipes and ends with the process if they never come.
// 1 when it runs; without it PlatformKeepOutput starts one itself.
int PlatformStartOutputReaderEarly(void);
// Puts the streams back (those the game has not replaced with descriptors
// of its own) and waits, a second at most, for what is still on its way
// into the file. In a launch that kept no output, ends the reader started
// early. Called at every end of the launcher's process but a signal's.
void PlatformStopKeepingOutput(void);
// The last bytes carried (up to `size`, at most 4096), after a moment for
// what was just written to arrive; -1 when nothing is carried. For the crash
// report: takes no lock and allocates nothing.
int PlatformOutputTail(char* out, int size);

// --- The end of the process -------------------------------------------------
// `hook` runs with the exit status when the process ends through exit(),
// from whichever thread called it, after the handlers registered later than
// this (the game's own) and before the standard streams are flushed. Once per
// process; later calls only replace the hook (null: nothing runs). _exit and
// signals bypass it.
typedef void (*PlatformExitHook)(int status);
int PlatformWatchExit(PlatformExitHook hook);

// --- Crash reports ---------------------------------------------------------
// When the process dies of SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT, a text
// report "crash-YYYYMMDD-HHMMSS-PID.txt" (UTC) is written into a folder: the
// signal and fault address, the crashing thread's backtrace as address inside
// module and module path, every loaded module with its load address and GNU
// build id, the caller's header text, the last lines of the log and of the
// game's output when it is kept (PlatformKeepOutput). The log
// gets a line naming the report, the newest ten reports are kept, and the
// signal then goes on with its default action (exit status, core dump).
//
// Installs the handlers, once per process. 0 when they are not installed:
// under AddressSanitizer (it reports crashes itself), when the environment
// variable ORVAN_CRASH_REPORTS is "0", or when the system refuses.
int PlatformCrashReportsInstall(void);
// Where reports go: the open folder `folderFd` (-1: nowhere), whose path
// `folder` (ending in '/') names it in the log; the header text (whole lines)
// and the log's open descriptor (-1: none). The texts are copied and the
// descriptors must stay open; 0 when a text does not fit, and the earlier
// settings stay.
//
// A report is written under a temporary name and renamed to its own only
// once it is complete; a report that cannot be written (a full disk) is
// removed and the log says so. Only then are older reports pruned: files
// named exactly as reports, oldest by their modification time first, never
// the one just written.
int PlatformCrashReportsSet(int folderFd, const char* folder, const char* header, int logDescriptor);
// 1 and the full path (`folder` and the name) of the report that a crashed
// earlier run wrote into the open folder `folderFd` and nobody has been told
// of yet, which is then forgotten; 0 when there is none.
int PlatformCrashReportsTakePrevious(int folderFd, const char* folder, char* out, int size);

// --- Sandbox ----------------------------------------------------------------
// The sandbox or container this process runs in, which decides where two
// launches of one game can meet (the channel's folder). Told from what the
// sandbox puts in place: /.flatpak-info, /run/host/container-manager and its
// variables (FLATPAK_ID, PRESSURE_VESSEL_*, SNAP_NAME, APPIMAGE).
enum PlatformSandboxKind {
  kSandboxNone = 0,
  kSandboxFlatpak = 1,        // own PID namespace, /tmp per app; shares $XDG_RUNTIME_DIR/app/<appId>
  kSandboxSteamRuntime = 2,   // pressure-vessel: shares home and /tmp, not /run
  kSandboxSnap = 3,           // $XDG_RUNTIME_DIR is the snap's own, shared by its instances
  kSandboxAppImage = 4,       // no sandbox: the bundle is at a new path each launch
};
struct PlatformSandbox {
  int kind;          // a PlatformSandboxKind
  char appId[256];   // Flatpak app ID or snap name; empty when there is none
  char note[128];    // what was odd about the signs, for the log; empty when nothing
};
// Fills `out` for this process; `root` goes in front of every file looked at
// (null or "" for the real ones; tests give a folder of their own). Always 1.
int PlatformSandboxFind(const char* root, PlatformSandbox* out);
// "Flatpak", "Steam runtime container", "Snap", "AppImage" or "none".
const char* PlatformSandboxName(int kind);
// 0 when what is written into `folder` goes when the sandbox `box` ends: in
// a Flatpak, a folder on the sandbox's own root (a home that Flatpak was
// not told to keep); else 1.
int PlatformSandboxKeeps(const PlatformSandbox* box, const char* folder);

// --- Second-launch channel -------------------------------------------------
// A socket through which a second launch hands its messages to the running
// game: one per game and user, in a folder only that user can enter, chosen
// by the sandbox so that two launches of one game meet: $XDG_RUNTIME_DIR
// (plain, AppImage, Snap), $XDG_RUNTIME_DIR/app/<id> (Flatpak), /tmp/orvan-<uid>
// (the Steam runtime; elsewhere without a private $XDG_RUNTIME_DIR), else
// <cache>/orvan-<host hash> ($XDG_CACHE_HOME or ~/.cache) when none of these
// is a private folder of the user's. Each side checks that the other runs as
// the same user. A message is 1 to 4095 bytes without a zero byte;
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

// 1 when the named process runs this process's own executable file (the
// same file, not a file of the same name), as far as this process may see:
// the kernel shows which file a process runs only to its own user and to
// root. Another user's game cannot be asked on this user's channel, and
// anyone who can write an all-users record can name any live process (PID
// 1, a renamed copy of any program): such a record is believed only on
// this.
int PlatformProcessRunsOwnProgram(const PlatformProcessId* id);

// --- Window raise ------------------------------------------------------------
// Asks the window manager to bring the X11 `window` to the front for a
// launch that the desktop started with `startupId` (DESKTOP_STARTUP_ID) or
// `token` (XDG_ACTIVATION_TOKEN); either may be empty. Loads the X library
// only now. 1 when the request was sent.
int PlatformRaiseWindow(unsigned long window, const char* startupId, const char* token);
// The X server time a startup id names: its last "_TIME" followed by only
// decimal digits to the end, at most 32 bits. 0 when it names none.
unsigned long PlatformStartupIdTime(const char* startupId);
// The time stamp a raise asks with: the launch's time, unless it is unknown
// (0) or later than the server's current time `serverTime` (32-bit X time,
// which wraps): then the server's.
unsigned long PlatformRaiseTime(unsigned long launchTime, unsigned long serverTime);

#endif
