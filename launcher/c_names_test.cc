// The engines' header against the launcher's own: both compile in one file
// with orvan_engine.h, and every function the engines' header declares is one
// the launcher defines (a declaration that differs in a parameter type would
// name another function, and this file would not link).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "engine/orvan_engine.h"
#include "engine/orvan_launcher.h"
#include "launcher/launcher.h"
#include "tests/support/test_support.h"
#include "util/filename.h"
#include "util/stringlist.h"

using namespace orvan_test;

namespace {

TEST(EngineHeader, DeclaresWhatTheLauncherDefines) {
  const void* functions[] = {
      reinterpret_cast<const void*>(&SendIPC),
      reinterpret_cast<const void*>(&OrvanSetPreference),
      reinterpret_cast<const void*>(&OrvanGetPreference),
      reinterpret_cast<const void*>(&OrvanRemovePreference),
      reinterpret_cast<const void*>(&OrvanLogf),
      reinterpret_cast<const void*>(&OrvanVLogf),
      reinterpret_cast<const void*>(&OrvanLogFlush),
      reinterpret_cast<const void*>(&OrvanBytesToHex),
      reinterpret_cast<const void*>(&OrvanHexToBytes),
      reinterpret_cast<const void*>(&OrvanSetExitStatus),
      reinterpret_cast<const void*>(&SetSystemPreference),
      reinterpret_cast<const void*>(&GetSystemPreference),
      reinterpret_cast<const void*>(&RemoveSystemPreference),
      reinterpret_cast<const void*>(&Logf),
      reinterpret_cast<const void*>(&vLogf),
      reinterpret_cast<const void*>(&Logf_flush),
      reinterpret_cast<const void*>(&BytesToHex),
      reinterpret_cast<const void*>(&HexToBytes),
      reinterpret_cast<const void*>(&GetFileName),
      reinterpret_cast<const void*>(&GetFileExt),
      reinterpret_cast<const void*>(&fsGetCurrentDir),
  };
  for (const void* f : functions) EXPECT_NE(f, nullptr);
  const void* globals[] = {g_AppExePath, g_AppFilename, g_AppPath,  g_UserPath,      g_AppNameShort,
                           g_AppID,      g_AppNameLong,  g_DllName, g_AppCommandLine, g_sDelayedIPC,
                           &g_Dll,       &g_nBuild,      &g_HaveLock};
  for (const void* g : globals) EXPECT_NE(g, nullptr);
  EXPECT_STREQ(ORVAN_LAUNCHER_VERSION, ORVAN_VERSION) << "the build reads the header's version";
  EXPECT_EQ(ORVAN_LAUNCHER_VERSION_NUMBER,
            ORVAN_LAUNCHER_MAKE_VERSION(ORVAN_LAUNCHER_VERSION_MAJOR, ORVAN_LAUNCHER_VERSION_MINOR,
                                        ORVAN_LAUNCHER_VERSION_PATCH));
}

TEST(EngineHeader, CNamesShareTheStoreAndTheCodecWithTheCppNames) {
  TempDir tmp;
  const char* old = getenv("XDG_CONFIG_HOME");
  std::string saved = old != nullptr ? old : "";
  setenv("XDG_CONFIG_HOME", tmp.path().c_str(), 1);

  EXPECT_EQ(OrvanSetPreference(0, "CNames", "Starts", "3"), 1);
  EXPECT_STREQ(GetSystemPreference(0, "CNames", "Starts", nullptr), "3");
  EXPECT_EQ(SetSystemPreference(0, "!org.example.c", "Key", "v"), 1);
  EXPECT_STREQ(OrvanGetPreference(0, "!org.example.c", "Key", nullptr), "v");
  EXPECT_EQ(OrvanRemovePreference(0, "CNames", "Starts"), 1);
  const char* def = "default";
  EXPECT_EQ(OrvanGetPreference(0, "CNames", "Starts", def), def);

  const unsigned char bytes[] = {0x00, 0x1F, 0xA0, 0xFF};
  char text[9];
  unsigned char back[4];
  EXPECT_EQ(OrvanBytesToHex(bytes, 4, text, sizeof text), 1);
  EXPECT_STREQ(text, "001FA0FF");
  EXPECT_EQ(OrvanBytesToHex(bytes, 4, text, 8), 0);
  EXPECT_EQ(OrvanHexToBytes("0x001fa0ffL", back, sizeof back, -1), 4);
  EXPECT_EQ(memcmp(back, bytes, 4), 0);

  if (old != nullptr) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
