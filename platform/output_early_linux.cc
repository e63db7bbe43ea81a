// The launcher executable's pre-initialiser: it runs before the constructors
// of the libraries the executable links, while the process holds little more
// than their code. (SDL 1.2's compatibility library loads SDL2 and its
// libraries in its constructor.) Linked into the launcher executable only: a
// program that links the launcher's code for tests starts no reader.
#include "platform/platform.h"

namespace {

void StartEarly(int, char**, char**) { PlatformStartOutputReaderEarly(); }

}  // namespace

// The dynamic linker calls the entries of .preinit_array, of an executable
// only, before any library's initialisers.
__attribute__((section(".preinit_array"), used)) static void (*const s_startEarly)(int, char**, char**) = StartEarly;
