// Plain C names for engines written in C: the launcher's own preferences, log
// and hex codec keep their C++ names, which C cannot call.
#include <stdarg.h>

#include "launcher/launcher.h"

int OrvanSetPreference(int allUsers, const char* domain, const char* key, const char* value) {
  return SetSystemPreference(allUsers, domain, key, value);
}

const char* OrvanGetPreference(int allUsers, const char* domain, const char* key, const char* def) {
  return GetSystemPreference(allUsers, domain, key, def);
}

int OrvanRemovePreference(int allUsers, const char* domain, const char* key) {
  return RemoveSystemPreference(allUsers, domain, key);
}

int OrvanLogf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = vLogf(format, args);
  va_end(args);
  return n;
}

int OrvanVLogf(const char* format, va_list args) { return vLogf(format, args); }

void OrvanLogFlush(void) { Logf_flush(); }

int OrvanBytesToHex(const unsigned char* bytes, int count, char* text, int size) {
  return BytesToHex(bytes, count, text, size);
}

int OrvanHexToBytes(const char* text, unsigned char* bytes, int size, int length) {
  return HexToBytes(text, bytes, size, length);
}
