// The desktop databases after a game's files went: what only described the
// game's types goes, what describes others' stays.
#include "platform/desktopdb.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

// Sets PATH for its lifetime.
class PathFor {
 public:
  explicit PathFor(const std::string& path) {
    const char* was = getenv("PATH");
    saved_ = was != nullptr ? was : "";
    setenv("PATH", path.c_str(), 1);
  }
  ~PathFor() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// A MIME folder as update-mime-database left it for the game's one type,
// with the type's definition gone: its outputs go, the player's own file in
// a media folder and a link named as an output stay; nothing is run.
TEST(DesktopDatabaseTest, MimeOutputsOfTypesThatAreGoneAreRemoved) {
  TempDir tmp;
  const std::string mime = tmp / "mime";
  MakeDirs(mime + "/packages");
  MakeDirs(mime + "/application");
  MakeDirs(mime + "/text");
  for (const char* f : {"mime.cache", "globs2", "types", "version", "application/x-game-save.xml", "text/x-a.xml"}) {
    ASSERT_TRUE(WriteFile(mime + "/" + f, "x"));
  }
  ASSERT_TRUE(WriteFile(mime + "/text/notes.txt", "mine"));
  ASSERT_TRUE(WriteFile(tmp / "elsewhere", "keep"));
  ASSERT_EQ(symlink((tmp / "elsewhere").c_str(), (mime + "/magic").c_str()), 0);
  PathFor empty(tmp / "no-tools");
  char note[256];
  EXPECT_EQ(PlatformUpdateMimeDatabase(mime.c_str(), note, sizeof note), 0) << "the link stays";
  for (const char* gone : {"mime.cache", "globs2", "types", "version", "application", "text/x-a.xml"}) {
    EXPECT_FALSE(FileExists(mime + "/" + gone)) << gone;
  }
  EXPECT_TRUE(FileExists(mime + "/text/notes.txt"));
  EXPECT_TRUE(FileExists(mime + "/packages"));
  EXPECT_EQ(ReadFile(mime + "/magic"), "keep");
}

// Other definitions left: the tool rebuilds the database; without it, the
// note names it.
TEST(DesktopDatabaseTest, OtherTypesLeftAreRebuiltByTheTool) {
  TempDir tmp;
  const std::string mime = tmp / "mime";
  MakeDirs(mime + "/packages");
  ASSERT_TRUE(WriteFile(mime + "/packages/other.xml",
                        "<?xml version=\"1.0\"?>\n<mime-info xmlns=\"http://www.freedesktop.org/standards/"
                        "shared-mime-info\"><mime-type type=\"application/x-other\"><glob pattern=\"*.other\"/>"
                        "</mime-type></mime-info>\n"));
  char note[256];
  {
    PathFor empty(tmp / "no-tools");
    EXPECT_EQ(PlatformUpdateMimeDatabase(mime.c_str(), note, sizeof note), 0);
    EXPECT_STREQ(note, "update-mime-database not found");
  }
  if (FindProgram("update-mime-database").empty()) GTEST_SKIP() << "update-mime-database not found (Debian: shared-mime-info)";
  EXPECT_EQ(PlatformUpdateMimeDatabase(mime.c_str(), note, sizeof note), 1) << note;
  EXPECT_TRUE(FileExists(mime + "/application/x-other.xml"));
  EXPECT_NE(ReadFile(mime + "/globs2").find("*.other"), std::string::npos);
}

// The desktop database: a cache that names no program goes, with the tool
// or, once no entry is left, without it.
TEST(DesktopDatabaseTest, AnEmptyProgramCacheIsRemoved) {
  TempDir tmp;
  const std::string apps = tmp / "applications";
  MakeDirs(apps);
  ASSERT_TRUE(WriteFile(apps + "/mimeinfo.cache", "[MIME Cache]\napplication/x-game-save=game.desktop;\n"));
  char note[256];
  {
    PathFor empty(tmp / "no-tools");
    EXPECT_EQ(PlatformUpdateDesktopDatabase(apps.c_str(), note, sizeof note), 1) << note;
    EXPECT_FALSE(FileExists(apps + "/mimeinfo.cache"));
  }
  if (FindProgram("update-desktop-database").empty()) GTEST_SKIP() << "update-desktop-database not found";
  ASSERT_TRUE(WriteFile(apps + "/other.desktop", "[Desktop Entry]\nType=Application\nName=o\nExec=o\n"));
  EXPECT_EQ(PlatformUpdateDesktopDatabase(apps.c_str(), note, sizeof note), 1) << note;
  EXPECT_FALSE(FileExists(apps + "/mimeinfo.cache"));
  ASSERT_TRUE(WriteFile(apps + "/other.desktop",
                        "[Desktop Entry]\nType=Application\nName=o\nExec=o %f\nMimeType=text/x-other;\n"));
  EXPECT_EQ(PlatformUpdateDesktopDatabase(apps.c_str(), note, sizeof note), 1) << note;
  EXPECT_NE(ReadFile(apps + "/mimeinfo.cache").find("text/x-other=other.desktop;"), std::string::npos);
}

}  // namespace
