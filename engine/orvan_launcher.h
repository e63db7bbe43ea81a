/* Orvan engine SDK: what the launcher exports for engine modules.
 *
 * The launcher executable exports these names from its dynamic symbol table;
 * an engine module (zizuzo.so) refers to them and the loader resolves them
 * when the module is loaded. orvan_add_engine links modules with -z now, so a
 * name the launcher does not export (a misspelt or wrongly declared function)
 * makes the load fail with the loader's reason in the "Can't load" alert,
 * rather than ending the game at the first call.
 *
 * Usable from C and C++, together with orvan_engine.h:
 *  - the globals, SendIPC, and the Orvan... functions have C names;
 *  - the launcher's own functions (Logf, SetSystemPreference, BytesToHex,
 *    SStringList, GetFileName, ...) have C++ names and are declared for C++
 *    only; from C, call their Orvan... twins.
 *
 * The launcher's pointers to your entry points carry your entry points' names
 * (vokRun, ...) and are not declared here; see orvan_engine.h.
 *
 * Everything runs on the process's main thread; none of it is reentrant.
 */
#ifndef ORVAN_LAUNCHER_H
#define ORVAN_LAUNCHER_H

#include <stdarg.h>

/* The launcher this header belongs to. The build reads the version from here. */
#define ORVAN_LAUNCHER_VERSION_MAJOR 0
#define ORVAN_LAUNCHER_VERSION_MINOR 1
#define ORVAN_LAUNCHER_VERSION_PATCH 0
#define ORVAN_LAUNCHER_STRINGIFY_(x) #x
#define ORVAN_LAUNCHER_STRINGIFY(x) ORVAN_LAUNCHER_STRINGIFY_(x)
/* "0.1.0" */
#define ORVAN_LAUNCHER_VERSION                                                              \
  ORVAN_LAUNCHER_STRINGIFY(ORVAN_LAUNCHER_VERSION_MAJOR) "." ORVAN_LAUNCHER_STRINGIFY(      \
      ORVAN_LAUNCHER_VERSION_MINOR) "." ORVAN_LAUNCHER_STRINGIFY(ORVAN_LAUNCHER_VERSION_PATCH)
/* One number to compare: ORVAN_LAUNCHER_VERSION_NUMBER >= ORVAN_LAUNCHER_MAKE_VERSION(0, 1, 0) */
#define ORVAN_LAUNCHER_MAKE_VERSION(major, minor, patch) ((major) * 10000 + (minor) * 100 + (patch))
#define ORVAN_LAUNCHER_VERSION_NUMBER                                         \
  ORVAN_LAUNCHER_MAKE_VERSION(ORVAN_LAUNCHER_VERSION_MAJOR, ORVAN_LAUNCHER_VERSION_MINOR, \
                              ORVAN_LAUNCHER_VERSION_PATCH)

#if defined(__GNUC__)
#define ORVAN_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define ORVAN_PRINTF_LIKE(f, a)
#endif

/* ------------------------------------------------------------------------
 * Globals. Zero-terminated texts; sizes count the terminator. Read them;
 * writing them changes what the launcher does next.
 */
extern char g_AppExePath[256];      /* the executable's path as the cycle got it */
extern char g_AppFilename[256];     /* its file name */
extern char g_AppPath[256];         /* the resources folder, the working directory */
extern char g_UserPath[256];        /* the player's data folder, ends in '/' */
extern char g_AppNameShort[256];    /* your answers to vokGetAppName */
extern char g_AppID[256];
extern char g_AppNameLong[256];
extern char g_DllName[256];         /* "zizuzo.so" */
extern char g_AppCommandLine[4096]; /* the command line without the install-time switches */
extern char g_sDelayedIPC[4096];    /* a message held until your module is bound */
extern void* g_Dll;                 /* your module's handle */
extern int g_nBuild;                /* your build number */
extern int g_HaveLock;              /* 1 once this process is the running instance */

#ifdef __cplusplus
extern "C" {
#endif

/* Hands `message` to your vokSendIPC, or holds it while the module is not
 * bound (a later message replaces a held one). */
void SendIPC(const char* message);

/* ------------------------------------------------------------------------
 * C names. Each does exactly what its C++ twin below does.
 */

/* Preferences: short texts kept per machine, in a domain and a scope.
 *  allUsers  nonzero: the machine's all-users scope (often refused: result 0);
 *            0: the current user's.
 *  domain    "MyGame" means "com.brambleford.MyGame"; a leading "!" takes the
 *            rest verbatim ("!org.example.tool"). The key "PSN" in the domain
 *            of your long name is the launcher's: leave it alone.
 * Set and Remove return 1 once the change is on permanent storage, else 0.
 * Get returns the stored text in a buffer shared with the folder queries,
 * valid only until the next call of any of them: copy it at once. A missing
 * key, or a value over 1023 characters, returns `def` itself (may be null). */
int OrvanSetPreference(int allUsers, const char* domain, const char* key, const char* value);
const char* OrvanGetPreference(int allUsers, const char* domain, const char* key, const char* def);
int OrvanRemovePreference(int allUsers, const char* domain, const char* key);

/* The launcher's log (<data folder>/<executable name>.txt): the text as
 * formatted, nothing added, flushed at once. Start a line with a tag in
 * brackets and end it with "\n": OrvanLogf("[game] level %d\n", n).
 * Returns the number of characters written. */
int OrvanLogf(const char* format, ...) ORVAN_PRINTF_LIKE(1, 2);
int OrvanVLogf(const char* format, va_list args) ORVAN_PRINTF_LIKE(1, 0);
void OrvanLogFlush(void);

/* Hex text: two upper-case digits per byte. BytesToHex returns 1 when all
 * digits and the terminator fit in `size` bytes (2 * count + 1), else 0.
 * HexToBytes reads an optional "0x" and trailing "L"; `length` < 0 measures
 * the text; returns the bytes produced, 0 for bad text or a short buffer. */
int OrvanBytesToHex(const unsigned char* bytes, int count, char* text, int size);
int OrvanHexToBytes(const char* text, unsigned char* bytes, int size, int length);

/* The status the launcher's process ends with after the last cycle: 0 unless
 * the engine sets it in that cycle (0-255; the porting kit sets the game's).
 * Each cycle starts it at 0 again. */
void OrvanSetExitStatus(int status);

#ifdef __cplusplus
} /* extern "C" */

/* ------------------------------------------------------------------------
 * C++ names: the launcher's own functions, resolved by their C++ names.
 */
int SetSystemPreference(int allUsers, const char* domain, const char* key, const char* value);
const char* GetSystemPreference(int allUsers, const char* domain, const char* key, const char* def);
int RemoveSystemPreference(int allUsers, const char* domain, const char* key);

int Logf(const char* format, ...) ORVAN_PRINTF_LIKE(1, 2);
int vLogf(const char* format, va_list args);
void Logf_flush(void);

int BytesToHex(const unsigned char* bytes, int count, char* text, int size);
int HexToBytes(const char* text, unsigned char* bytes, int size, int length);

/* SStringList and the file-name helpers GetFileName, GetFileExt and
 * fsGetCurrentDir. */
#include "util/filename.h"
#include "util/stringlist.h"

#endif /* __cplusplus */

#endif
