// Instance guard and message relay.
//
// The running instance is named by the "PSN" preference of the application's
// domain: its 8-byte process identity as 16 hex digits. A launch that finds a
// live process there hands over and ends; any other launch records itself.
#include <stdio.h>
#include <string.h>

#include "launcher/internal.h"
#include "launcher/bindings.h"
#include "launcher/launcher.h"
#include "launcher/relay.h"
#include "platform/platform.h"

namespace {

const char kRecordKey[] = "PSN";

// 1 when a record in the scope names a live process other than this one,
// which answers as this game (relay.cc). Only a text of exactly 16 hex
// digits is an identity; anything else in the record names no process.
int RecordNamesLiveInstance(int allUsers, const PlatformProcessId* self) {
  const char* text = GetSystemPreference(allUsers, g_AppNameLong, kRecordKey, nullptr);
  // "123456789ABCDEFL" would pass the codec, which allows a C suffix.
  if (text == nullptr || strlen(text) != 16 || strspn(text, "0123456789ABCDEFabcdef") != 16) return 0;
  PlatformProcessId id;
  if (HexToBytes(text, id.bytes, sizeof id.bytes, 16) != (int)sizeof id.bytes) return 0;
  // Our own record is one a previous cycle failed to remove, not another
  // instance: handing over to ourselves would end a restart silently.
  if (self != nullptr && memcmp(id.bytes, self->bytes, sizeof id.bytes) == 0) return 0;
  return PlatformProcessIsLive(&id) && RelayRecordAnswers(&id);
}

}  // namespace

int AlreadyRunning(void) {
  // Launches started together must not all find the record empty: the
  // read-test-write below runs under a lock that they share.
  int lock = PlatformLockInstance();

  PlatformProcessId self;
  int haveSelf = PlatformCurrentProcess(&self);
  const PlatformProcessId* me = haveSelf ? &self : nullptr;

  // Both scopes are asked: a stale all-users record must not hide a live
  // instance that recorded itself for the current user only (its all-users
  // write was refused).
  int running = RecordNamesLiveInstance(1, me) || RecordNamesLiveInstance(0, me);
  // The record lives in databases that another program may hold locked or
  // that may be garbage; the running game also holds a lock of its own for
  // its whole run, so one game it is even then.
  if (!running && PlatformHoldGameLock(UserFolderDescriptor()) == 0) {
    running = 1;
    RelayAskRunningGame();
  }
  // Second launches must find the channel as soon as they can find the
  // record, so it opens before the lock is let go.
  if (!running && RelayListen() < 0) running = 1;
  if (!running) {
    g_HaveLock = 1;
    char text[256];
    if (haveSelf && BytesToHex(self.bytes, sizeof self.bytes, text, sizeof text)) {
      // The record names this process, which no power loss outlives: it
      // needs no wait for the disk.
      if (!SetTransientPreference(1, g_AppNameLong, kRecordKey, text)) {
        SetTransientPreference(0, g_AppNameLong, kRecordKey, text);
      }
    }
  }

  PlatformUnlockInstance(lock);
  return running;
}

extern "C" void SendIPC(const char* message) {
  if (message == nullptr) return;
  if (vokSendIPC != nullptr) {
    char text[kLogTextSize];
    Logf("[SendIPC] %s\n", EscapeForLog(message, text, sizeof text));
    vokSendIPC(message);
    return;
  }
  // A message that does not fit is not held: a cut one could name another
  // file. It still replaces any message held before it, as every later
  // message does, so the engine never gets a request the user gave up on.
  if (message == g_sDelayedIPC) return;  // already held
  FormatWhole(g_sDelayedIPC, sizeof g_sDelayedIPC, "%s", message);
}
