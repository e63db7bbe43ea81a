// The uninstall list reader, the pattern removal and the flow, in a
// temporary folder that stands for the resources folder.
#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "launcher/bindings.h"
#include "launcher/internal.h"
#include "launcher/launcher.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

// Works in `dir`, as the bundle's resources folder, for its lifetime and
// goes back to where it was.
class InFolder {
 public:
  explicit InFolder(const std::string& dir) {
    // A failed getcwd leaves saved_ empty, and the destructor then stays in the current folder
    // instead of changing to a garbage path.
    if (getcwd(saved_, sizeof saved_) == nullptr) saved_[0] = '\0';
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
    // snprintf keeps g_ResourcesFolder terminated and cuts a path longer than the buffer, so a
    // path that long would not be seen whole.
    snprintf(g_ResourcesFolder, sizeof g_ResourcesFolder, "%s", dir.c_str());
  }
  ~InFolder() {
    // Clearing the global means a later test does not inherit this test's resources folder.
    g_ResourcesFolder[0] = '\0';
    // The failure to go back is reported but does not stop the destructor, so the remaining tests
    // still run in whatever folder is current.
    if (saved_[0] != '\0' && chdir(saved_) != 0) ADD_FAILURE() << "cannot go back to " << saved_;
  }

 private:
  char saved_[PATH_MAX];
};

// ASSERT_TRUE in this void helper only returns from Touch; the calling test goes on after a failed
// write.
void Touch(const std::string& path) { ASSERT_TRUE(WriteFile(path, "x")) << path; }

// Replaces every "$OUT" by `out`.
std::string WithOut(std::string text, const std::string& out) {
  // The search restarts from the front after each replacement. For example, "$OUT/1.tmp" with out
  // "/t/out" becomes "/t/out/1.tmp"; 4 is the length of "$OUT".
  for (size_t at; (at = text.find("$OUT")) != std::string::npos;) text.replace(at, 4, out);
  return text;
}

// One row of the list table. `what` labels the trace, `list` is written as uninstall.log after
// "$OUT" is expanded, `gone` and `kept` are checked after the run, and `listGone` says whether
// uninstall.log itself must be removed.
struct ListCase {
  const char* what;
  std::string list;
  std::vector<std::string> dirs;   // made first; "$OUT" is a folder outside
  std::vector<std::string> files;  // relative to the resources folder unless "$OUT/..."
  std::vector<std::string> gone;
  std::vector<std::string> kept;
  bool listGone;
};

class SelfDestructTest : public ::testing::Test {
 protected:
  // Every case gets a fresh TempDir. Inside it, res plays the resources folder and out is a
  // sibling folder reachable only through absolute "$OUT" paths.
  void Run(const ListCase& c) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    std::string res = tmp / "res";
    std::string out = tmp / "out";
    MakeDirs(res);
    MakeDirs(out);
    // Folders are made before files, so that a file such as "sub2/x.tmp" has its folder in place.
    for (const std::string& d : c.dirs) MakeDirs(res + "/" + WithOut(d, out));
    for (const std::string& f : c.files) {
      std::string path = WithOut(f, out);
      Touch(path[0] == '/' ? path : res + "/" + path);
    }
    ASSERT_TRUE(WriteFile(res + "/uninstall.log", WithOut(c.list, out)));
    {
      // The InFolder scope ends before the checks, so the checks run with the working folder and
      // g_ResourcesFolder restored.
      InFolder in(res);
      SelfDestruct();
    }
    // Expanded "$OUT" paths start with '/' and are used as they are; every other path is taken as
    // relative to res.
    auto full = [&](const std::string& p) {
      std::string path = WithOut(p, out);
      return path[0] == '/' ? path : res + "/" + path;
    };
    for (const std::string& g : c.gone) EXPECT_FALSE(FileExists(full(g))) << "still there: " << g;
    for (const std::string& k : c.kept) EXPECT_TRUE(FileExists(full(k))) << "removed: " << k;
    // The expectation is written as "list absent == listGone", so a true listGone demands removal
    // and a false one demands that the list is still there.
    EXPECT_EQ(!FileExists(res + "/uninstall.log"), c.listGone);
  }
};

TEST_F(SelfDestructTest, ListTextsAndWhatTheyRemove) {
  const ListCase cases[] = {
      {"every kind of record, Self last",
       "File:a.txt\nFolder:sub\nPattern:$OUT:*.tmp\nSelf:",
       {"sub"},
       {"a.txt", "$OUT/1.tmp", "$OUT/2.tmp", "$OUT/keep.txt"},
       {"a.txt", "sub", "$OUT/1.tmp", "$OUT/2.tmp"},
       {"$OUT/keep.txt", "$OUT"},
       true},
      {"keywords in any letter case; a relative pattern folder",
       "file:a.txt\nFOLDER:sub\npAtTeRn:sub2:*.tmp\n",
       {"sub", "sub2"},
       {"a.txt", "sub2/x.tmp"},
       {"a.txt", "sub", "sub2/x.tmp"},
       {"sub2"},
       false},
      {"a blank before the colon makes another keyword", "File :a.txt\n", {}, {"a.txt"}, {},
       {"a.txt"}, false},
      {"a blank after the colon belongs to the path", "File: a.txt\n", {}, {"a.txt", " a.txt"},
       {" a.txt"}, {"a.txt"}, false},
      {"empty and indented lines after a record are skipped",
       "File:a.txt\n\n\n   \tFile:b.txt\n  \n\tFolder:sub\n",
       {"sub"},
       {"a.txt", "b.txt"},
       {"a.txt", "b.txt", "sub"},
       {},
       false},
      {"a carriage return belongs to the path", "File:a.txt\r\nFile:b.txt\r\n", {},
       {"a.txt", "a.txt\r", "b.txt"}, {"a.txt\r"}, {"a.txt", "b.txt"}, false},
      {"the line feed after Self: swallows the records after it",
       "File:a.txt\nSelf:\nFile:b.txt\nFolder:sub\n",
       {"sub"},
       {"a.txt", "b.txt"},
       {"a.txt"},
       {"b.txt", "sub"},
       true},
      {"an unknown keyword swallows the records after it", "Foo:bar\nFile:a.txt\nFile:b.txt\n",
       {}, {"a.txt", "b.txt"}, {}, {"a.txt", "b.txt"}, false},
      {"a record right after Self: is read", "Self:File:a.txt\n", {}, {"a.txt"}, {"a.txt"}, {},
       true},
      {"a list that begins with a colon", ":File:a.txt\nSelf:", {}, {"a.txt"}, {}, {"a.txt"},
       false},
      {"an empty list", "", {}, {}, {}, {}, false},
      {"a folder that holds files stays", "Folder:full\n", {"full"}, {"full/f"}, {},
       {"full", "full/f"}, false},
      {"a missing path leaves its line feed to the next keyword", "File:\nFile:a.txt\n", {},
       {"a.txt"}, {}, {"a.txt"}, false},
      {"a Pattern without folder removes nothing", "Pattern::*.tmp\n", {}, {"x.tmp", ":x.tmp"},
       {}, {"x.tmp", ":x.tmp"}, false},
      {"the last line needs no line feed", "File:a.txt\nFile:b.txt", {}, {"a.txt", "b.txt"},
       {"a.txt", "b.txt"}, {}, false},
      {"a keyword of more than 32 characters ends after 32",
       std::string(32, 'X') + "File:a.txt\n", {}, {"a.txt"}, {"a.txt"}, {}, false},
      {"a Self noted before a stop still removes the list", "File:a.txt\nSelf::File:b.txt\n", {},
       {"a.txt", "b.txt"}, {"a.txt"}, {"b.txt"}, true},
      {"bytes 0x80-0xFF are path bytes, not the end of the list",
       "File:caf\xe9.txt\nFile:\xff.txt\nFile:a.txt\n", {}, {"caf\xe9.txt", "\xff.txt", "a.txt"},
       {"caf\xe9.txt", "\xff.txt", "a.txt"}, {}, false},
      {"a path holding a zero byte names no file", std::string("File:a.txt\0.bak\nFile:b.txt\n", 27),
       {}, {"a.txt", "b.txt"}, {"b.txt"}, {"a.txt"}, false},
      {"a keyword holding a zero byte is no keyword", std::string("File\0x:a.txt\nSelf:", 18), {},
       {"a.txt"}, {}, {"a.txt"}, false},
      {"a folder part is a name, not a pattern", "Pattern:Game [v2]/saves:*.sav\nSelf:",
       {"Game [v2]/saves", "Game v/saves", "Game 2/saves"},
       {"Game [v2]/saves/a.sav", "Game v/saves/a.sav", "Game 2/saves/a.sav"},
       {"Game [v2]/saves/a.sav"},
       {"Game v/saves/a.sav", "Game 2/saves/a.sav"},
       true},
      {"wildcards in the folder part are literal too", "Pattern:s*:*.sav\n", {"s*", "saves"},
       {"s*/a.sav", "saves/b.sav"}, {"s*/a.sav"}, {"saves/b.sav"}, false},
      {"'..' is refused in every record, and the list stays",
       "File:sub/../a.txt\nPattern:sub:../*.tmp\nPattern:sub/..:*.tmp\nFolder:sub/../empty\nSelf:",
       {"sub", "empty"},
       {"a.txt", "x.tmp"},
       {},
       {"a.txt", "x.tmp", "empty"},
       false},
      {"a file that is already gone is no failure", "File:gone.txt\nFile:a.txt\nSelf:", {},
       {"a.txt"}, {"a.txt"}, {}, true},
      {"a File record naming a folder is a failure: the list stays", "File:sub\nSelf:", {"sub"},
       {}, {}, {"sub"}, false},
  };
  // Each case runs in its own temporary folder, so files left by one row cannot affect the next.
  for (const ListCase& c : cases) Run(c);
}

// Paths of up to 512 characters are used whole; a longer one is not cut
// down to another file's name.
TEST_F(SelfDestructTest, PathsOfUpTo512Characters) {
  // The path is built from two 200-character folders and a 110-character name: 200 + 1 + 200 + 1 +
  // 110 = 512. No single component is longer than a usual 255-byte name limit.
  const std::string d1(200, 'd'), d2(200, 'e');
  const std::string name(512 - 402, 'f');
  const std::string path = d1 + "/" + d2 + "/" + name;
  ASSERT_EQ(path.size(), 512u);
  ListCase exact{"512 characters", "File:" + path + "\n", {d1 + "/" + d2}, {path}, {path}, {},
                 false};
  Run(exact);
  // With one extra "g", the first 512 characters still name an existing file, and that file must
  // stay: a cut value is dropped, not acted on.
  ListCase longer{"513 characters, the first 512 naming a file", "File:" + path + "g\n",
                  {d1 + "/" + d2}, {path}, {}, {path}, false};
  Run(longer);
  // What follows a cut value on its line is no record of its own.
  ListCase tail{"the rest of a cut line", "File:" + path + "File:b.txt\nFile:c.txt\n",
                {d1 + "/" + d2}, {path, "b.txt", "c.txt"}, {"c.txt"}, {path, "b.txt"}, false};
  // b.txt stays because its "File:" follows the 512 characters on the same line. c.txt, on the
  // next line, is removed.
  Run(tail);
  // 520 'p' characters plus "x" exceed 512, so the pattern folder is cut. The ":File:b.txt" after
  // it on that line must not be read as a record, and c.txt on the next line still goes.
  ListCase folderTail{"the rest of a line after a cut pattern folder",
                      "Pattern:" + std::string(520, 'p') + "x:File:b.txt\nFile:c.txt\n",
                      {},
                      {"b.txt", "c.txt"},
                      {"c.txt"},
                      {"b.txt"},
                      false};
  Run(folderTail);
}

// A folder that others can write (a shared saves folder) may hold links
// planted to anywhere: a match reached through one is not removed, even when
// the process may remove the file it leads to.
TEST_F(SelfDestructTest, NothingIsReachedThroughALink) {
  TempDir tmp;
  std::string res = tmp / "res";
  std::string out = tmp / "out";
  MakeDirs(res + "/saves/mine");
  MakeDirs(out);
  Touch(res + "/saves/mine/a.sav");
  Touch(out + "/victim.sav");
  Touch(out + "/victim.txt");
  ASSERT_EQ(symlink(out.c_str(), (res + "/saves/evil").c_str()), 0);
  // data leads to out, so both the File record and the Folder record below pass through a link and
  // must be refused.
  ASSERT_EQ(symlink(out.c_str(), (res + "/data").c_str()), 0);
  ASSERT_TRUE(WriteFile(res + "/uninstall.log",
                        "Pattern:saves:*/*.sav\nFile:data/victim.txt\nFolder:data/sub\nSelf:"));
  {
    InFolder in(res);
    SelfDestruct();
  }
  EXPECT_FALSE(FileExists(res + "/saves/mine/a.sav"));
  EXPECT_TRUE(FileExists(out + "/victim.sav"));
  EXPECT_TRUE(FileExists(out + "/victim.txt"));
  EXPECT_TRUE(FileExists(res + "/uninstall.log"));  // kept for another try
}

// Whoever can change a folder on the way to a listed file can swap the file
// for a link to one of root's: such a path is not acted on, and the list
// stays. The bundle's own folders count too: then nothing is removed.
TEST_F(SelfDestructTest, NothingIsRemovedThroughAFolderAnotherUserCanChange) {
  // 65534 is used as the uid and gid of an owner other than the test user.
  const uid_t other = 65534;  // nobody
  // `needs_root` marks changes that require chown to another owner. `change` alters res or out
  // after the list is written. `removed` is the expected fate of both out/f and the list.
  const struct {
    const char* what;
    bool needs_root;
    std::function<void(const std::string& res, const std::string& out)> change;
    bool removed;
  } cases[] = {
      {"a folder others can write", false, [](auto&, auto& out) { chmod(out.c_str(), 0777); }, false},
      {"a sticky folder others can write, as /tmp", false, [](auto&, auto& out) { chmod(out.c_str(), 01777); },
       true},
      {"a folder of another user", true, [&](auto&, auto& out) { EXPECT_EQ(chown(out.c_str(), other, other), 0); },
       false},
      {"another user's link on the way", true,
       [&](auto&, auto& out) {
         // out becomes a link to out.real, so the listed absolute path "out/f" passes through a
         // link on its way.
         rename(out.c_str(), (out + ".real").c_str());
         EXPECT_EQ(symlink((out + ".real").c_str(), out.c_str()), 0);
         // lchown changes the owner of the link itself rather than of out.real.
         EXPECT_EQ(lchown(out.c_str(), other, other), 0);
       },
       false},
      {"our own link on the way", false,
       [](auto&, auto& out) {
         // The same link as above but owned by the test user; here the removal is expected to go
         // through.
         rename(out.c_str(), (out + ".real").c_str());
         EXPECT_EQ(symlink((out + ".real").c_str(), out.c_str()), 0);
       },
       true},
      {"the bundle in a folder others can write", false,
       [](auto& res, auto&) { chmod((res + "/..").c_str(), 0777); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases that need root are skipped silently when not running as root, so they pass without
    // being checked.
    if (c.needs_root && geteuid() != 0) continue;
    TempDir tmp;
    // 0755 leaves tmp writable only by its owner, so the mode of tmp does not decide the outcome;
    // only the change made by the case does.
    chmod(tmp.path().c_str(), 0755);
    std::string res = tmp / "res";
    std::string out = tmp / "out";
    MakeDirs(res);
    MakeDirs(out);
    Touch(res + "/a.txt");
    Touch(out + "/f");
    // out/f is listed first by its absolute path, so a refusal there is what must keep the list
    // (checked below together with out/f).
    ASSERT_TRUE(WriteFile(res + "/uninstall.log", "File:" + out + "/f\nFile:a.txt\nSelf:"));
    c.change(res, out);
    {
      InFolder in(res);
      SelfDestruct();
    }
    EXPECT_EQ(!FileExists(out + "/f"), c.removed);
    EXPECT_EQ(!FileExists(res + "/uninstall.log"), c.removed);
    // The mode goes back to 0700 before the TempDir is destroyed at the end of this iteration.
    chmod(tmp.path().c_str(), 0700);
  }
}

TEST_F(SelfDestructTest, NoListRemovesNothing) {
  TempDir tmp;
  Touch(tmp / "a.txt");
  // tmp holds no uninstall.log at all, so this checks the run with a missing list.
  InFolder in(tmp.path());
  SelfDestruct();
  EXPECT_TRUE(FileExists(tmp / "a.txt"));
}

// A list of 100 000 records, a 100 kB line and bytes of every value, without
// a final line feed: every named file goes, nothing else does.
TEST_F(SelfDestructTest, LargeAndBinaryListsRemoveOnlyWhatTheyName) {
  TempDir tmp;
  std::string res = tmp / "res";
  MakeDirs(res);
  std::string list;
  std::vector<std::string> named;
  for (int i = 0; i < 100000; ++i) {
    std::string name = "gone-" + std::to_string(i);
    list += "File:" + name + "\n";
    // i % 997 == 0 picks 0, 997, …, 99700 (101 names), and i == 99999 adds the last one, so 102
    // files spread over the list exist. All other records name files that are already gone, which
    // is no failure.
    if (i % 997 == 0 || i == 99999) named.push_back(name);
  }
  // "Self:" is followed on the same line by a File record whose name is 100 KiB of 'k', far beyond
  // the 512-character limit, so it names nothing.
  list += "Self:File:" + std::string(100 * 1024, 'k') + "\n";
  std::mt19937 rng(12345);
  // The fixed seed makes the 64 KiB of arbitrary bytes the same on every run, so a failure can be
  // reproduced. No final line feed follows them.
  for (int i = 0; i < 64 * 1024; ++i) list.push_back(static_cast<char>(rng() & 0xFF));
  for (const std::string& n : named) Touch(res + "/" + n);
  // These names lie close to listed ones: "k" is what the long 'k' run would become if it were cut
  // to one character, and "outside" is above res.
  const std::vector<std::string> keep = {res + "/keep-1", res + "/k", tmp / "outside"};
  for (const std::string& k : keep) Touch(k);
  ASSERT_TRUE(WriteFile(res + "/uninstall.log", list));
  {
    InFolder in(res);
    SelfDestruct();
  }
  for (const std::string& n : named) EXPECT_FALSE(FileExists(res + "/" + n)) << n;
  for (const std::string& k : keep) EXPECT_TRUE(FileExists(k)) << k;
  // The list is still removed because "Self:" was read before the oversized and binary tail.
  EXPECT_FALSE(FileExists(res + "/uninstall.log"));
}

// --- DelPattern --------------------------------------------------------------

class DelPatternTest : public ::testing::Test {
 protected:
  TempDir tmp;
};

// Matching covers only the entries directly in dir. A folder named like a match and its contents
// are kept. Links are removed as entries whether they lead to a folder, to a file or nowhere, and
// names starting with '.' do not match "*".
TEST_F(DelPatternTest, RemovesFilesAndLinksButNoFolders) {
  std::string dir = tmp / "dir";
  std::string target = tmp / "target";
  MakeDirs(dir + "/folder.tmp");
  MakeDirs(target);
  for (const char* f : {"a.tmp", "b.tmp", "c.txt", ".hidden.tmp", "folder.tmp/inner.tmp"}) {
    Touch(dir + "/" + f);
  }
  Touch(target + "/t.tmp");
  Touch(tmp / "file.tmp");
  ASSERT_EQ(symlink(target.c_str(), (dir + "/folderlink.tmp").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "file.tmp").c_str(), (dir + "/filelink.tmp").c_str()), 0);
  ASSERT_EQ(symlink((tmp / "nowhere").c_str(), (dir + "/dangling.tmp").c_str()), 0);

  // After this call, the targets of the links are checked as well as the links themselves.
  DelPattern(dir.c_str(), "*.tmp");

  for (const char* g : {"a.tmp", "b.tmp", "folderlink.tmp", "filelink.tmp", "dangling.tmp"}) {
    EXPECT_FALSE(FileExists(dir + "/" + g)) << g;
  }
  for (const char* k : {"c.txt", ".hidden.tmp", "folder.tmp", "folder.tmp/inner.tmp"}) {
    EXPECT_TRUE(FileExists(dir + "/" + k)) << k;
  }
  // What the links pointed to is untouched.
  EXPECT_TRUE(FileExists(target + "/t.tmp"));
  EXPECT_TRUE(FileExists(tmp / "file.tmp"));
}

TEST_F(DelPatternTest, EmptyFolderMeansThePatternAlone) {
  Touch(tmp / "r1.log");
  Touch(tmp / "r2.txt");
  InFolder in(tmp.path());
  // With an empty folder the pattern is taken relative to the working folder set by InFolder;
  // "r?.log" matches r1.log but not r2.txt.
  DelPattern("", "r?.log");
  EXPECT_FALSE(FileExists(tmp / "r1.log"));
  EXPECT_TRUE(FileExists(tmp / "r2.txt"));
}

// "<folder>/*Z" cut to 511 characters would be "<folder>/*", which matches
// every file; the whole search pattern is skipped instead.
TEST_F(DelPatternTest, SearchPatternThatDoesNotFitIsSkipped) {
  std::string folder = tmp.path();
  while (folder.size() < 407) folder += "/" + std::string(100, 'p');
  folder += "/" + std::string(509 - folder.size() - 1, 'q');
  ASSERT_EQ(folder.size(), 509u);
  ASSERT_TRUE(MakeDirs(folder));
  Touch(folder + "/a.tmp");

  DelPattern(folder.c_str(), "*Z");  // 509 + "/" + 2 = 512 characters: one too many
  EXPECT_TRUE(FileExists(folder + "/a.tmp"));
  // 509 + "/" + "*" is 511 characters, so this search runs and a.tmp is removed.
  DelPattern(folder.c_str(), "*");  // 511 characters fit
  EXPECT_FALSE(FileExists(folder + "/a.tmp"));
}

TEST(RemoveWrappers, ReportWhetherSomethingWasRemoved) {
  TempDir tmp;
  Touch(tmp / "f");
  MakeDirs(tmp / "d/e");
  // Both wrappers return 1 only when they removed something. A missing file gives 0, and a folder
  // given to fsRemoveFile also gives 0.
  EXPECT_EQ(fsRemoveFile((tmp / "f").c_str()), 1);
  EXPECT_EQ(fsRemoveFile((tmp / "f").c_str()), 0);
  EXPECT_EQ(fsRemoveFile((tmp / "d/e").c_str()), 0);
  // Removing the non-empty d fails and leaves it in place, which the last check confirms after its
  // empty child e is removed.
  EXPECT_EQ(fsRemoveDirectory((tmp / "d").c_str()), 0);  // not empty
  EXPECT_EQ(fsRemoveDirectory((tmp / "d/e").c_str()), 1);
  EXPECT_TRUE(FileExists(tmp / "d"));
}

// --- The flow ------------------------------------------------------------------

struct Asked {
  // One recorded dialog: its kind, title and text, captured so the tests can compare them whole.
  int kind;
  std::string title;
  std::string text;
};
// These are globals because the dialog override is a plain function pointer with no room for
// context.
std::vector<Asked> s_asked;
std::vector<int> s_answers;

// Answers are consumed front first. Once the script runs out, every further dialog gets 0.
int ScriptedDialog(int kind, const char* title, const char* text) {
  s_asked.push_back({kind, title, text});
  if (s_answers.empty()) return 0;
  int answer = s_answers.front();
  s_answers.erase(s_answers.begin());
  return answer;
}

// The fake returns 1 and fills nothing. The tests compare vokGetAppName against it to see whether
// the flow replaced or cleared that pointer.
int FakeGetAppName(char*, char*, char*, int*) { return 1; }

// Names of the files a recording xdg-open wrote in `dir`: one per start.
std::vector<std::string> Recordings(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.rfind("rec.", 0) == 0 && n.find(".tmp") == std::string::npos) out.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class UninstallFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The resources folder sits at Game.app/Contents/Resources, so the bundle folder is two levels
    // above res.
    res = tmp / "Game.app/Contents/Resources";
    bin = tmp / "bin";
    MakeDirs(res);
    MakeDirs(bin);
    MakeDirs(tmp / "user");
    // The address arrives as the opener's arguments, one per line.
    ASSERT_TRUE(WriteFile(bin + "/xdg-open",
                          "#!/bin/sh\n"
                          "f=\"" + tmp.path() + "/rec.$$\"\n"
                          "{ echo \"argc=$#\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; }"
                          " > \"$f.tmp\" && mv \"$f.tmp\" \"$f\"\n"));
    // The script must be executable for the platform's opener to start it in place of a real
    // xdg-open.
    chmod((bin + "/xdg-open").c_str(), 0755);
    const char* path = getenv("PATH");
    savedPath = path ? path : "";
    // bin is put first on PATH, so the recording script is found before any system xdg-open.
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);

    // The engine globals are saved here and restored in TearDown, so values set by one test do not
    // leak into the next.
    memcpy(saved.name, g_AppNameLong, sizeof saved.name);
    memcpy(saved.id, g_AppID, sizeof saved.id);
    memcpy(saved.user, g_UserPath, sizeof saved.user);
    memcpy(saved.file, g_AppFilename, sizeof saved.file);
    saved.build = g_nBuild;
    saved.getAppName = vokGetAppName;
    snprintf(g_AppNameLong, sizeof g_AppNameLong, "Test Game");
    snprintf(g_AppID, sizeof g_AppID, "test-game");
    snprintf(g_UserPath, sizeof g_UserPath, "%s/user/", tmp.path().c_str());
    snprintf(g_AppFilename, sizeof g_AppFilename, "Game");
    g_nBuild = 7;
    vokGetAppName = FakeGetAppName;
    // The log is opened, and this start line is written, before any flow runs, so the checks below
    // compare against an open log that already holds it.
    InitLog(0);
    Logf("[main] Orvan Initialized: Test Game\n");

    s_asked.clear();
    s_answers.clear();
    // From here on, every dialog goes to ScriptedDialog instead of the screen.
    PlatformSetDialogOverride(ScriptedDialog);
  }

  void TearDown() override {
    // Teardown first stops routing dialogs to ScriptedDialog, which reads the scripted globals,
    // and only then closes the log and restores PATH and the globals.
    PlatformSetDialogOverride(nullptr);
    CloseLog();
    setenv("PATH", savedPath.c_str(), 1);
    memcpy(g_AppNameLong, saved.name, sizeof saved.name);
    memcpy(g_AppID, saved.id, sizeof saved.id);
    memcpy(g_UserPath, saved.user, sizeof saved.user);
    memcpy(g_AppFilename, saved.file, sizeof saved.file);
    g_nBuild = saved.build;
    vokGetAppName = saved.getAppName;
  }

  int RunFlow() {
    InFolder in(res);
    // Only the flow runs inside the resources folder; the checks afterwards run in the original
    // folder.
    return UninstallFlow();
  }

  std::string Log() const { return ReadFile(tmp / "user/Game.txt"); }

  // Waits for the first start of the opener and returns its arguments.
  std::vector<std::string> OpenerArguments() {
    // The opener's recording may appear after RunFlow returns, so this polls with a limit of 20000
    // instead of reading at once. Only the first recording, in sorted order, is returned.
    EXPECT_TRUE(WaitFor([&] { return !Recordings(tmp.path()).empty(); }, 20000));
    std::vector<std::string> r = Recordings(tmp.path());
    return r.empty() ? std::vector<std::string>() : SplitLines(ReadFile(r[0]));
  }

  TempDir tmp;
  std::string res, bin, savedPath;
  // Holds copies of the engine globals and the getAppName pointer taken in SetUp; the buffer sizes
  // match the memcpy calls.
  struct {
    char name[256], id[256], user[256], file[256];
    int build;
    int (*getAppName)(char*, char*, char*, int*);
  } saved;
};

// The dialog texts are compared whole, so any change in wording here or in the flow breaks the
// tests.
const char kFirstQuestion[] =
    "Test Game Uninstall\n\nAre you sure you want to remove Test Game from your computer?";
const char kPollQuestion[] =
    "Test Game has succesfully been removed from your computer.\n"
    "Would you like to take an exit poll to tell us why you're uninstalling?";

TEST_F(UninstallFlowTest, CancelTouchesNothing) {
  Touch(res + "/a.txt");
  ASSERT_TRUE(WriteFile(res + "/uninstall.log", "File:a.txt\nSelf:"));
  // 0 stands for Cancel on the first question. The flow must then remove nothing, keep the list
  // and leave the log open.
  s_answers = {0};
  EXPECT_EQ(RunFlow(), 0);
  ASSERT_EQ(s_asked.size(), 1u);
  EXPECT_EQ(s_asked[0].kind, kPlatformQuestion);
  EXPECT_EQ(s_asked[0].title, "Error");
  EXPECT_EQ(s_asked[0].text, kFirstQuestion);
  EXPECT_TRUE(FileExists(res + "/a.txt"));
  EXPECT_TRUE(FileExists(res + "/uninstall.log"));
  EXPECT_EQ(vokGetAppName, FakeGetAppName);
  std::string log = Log();
  EXPECT_EQ(log.find("Uninstalling"), std::string::npos) << log;
  EXPECT_EQ(log.find("EXE LOG closed"), std::string::npos) << log;
}

TEST_F(UninstallFlowTest, OkRemovesClosesTheLogAndOpensThePoll) {
  Touch(res + "/a.txt");
  ASSERT_TRUE(WriteFile(res + "/uninstall.log", "File:a.txt\nSelf:"));
  // Answering 1 twice accepts both the removal and the exit poll.
  s_answers = {1, 1};
  EXPECT_EQ(RunFlow(), 0);
  ASSERT_EQ(s_asked.size(), 2u);
  EXPECT_EQ(s_asked[0].text, kFirstQuestion);
  EXPECT_EQ(s_asked[1].kind, kPlatformQuestion);
  EXPECT_EQ(s_asked[1].title, "Error");
  EXPECT_EQ(s_asked[1].text, kPollQuestion);
  EXPECT_FALSE(FileExists(res + "/a.txt"));
  EXPECT_FALSE(FileExists(res + "/uninstall.log"));
  EXPECT_EQ(vokGetAppName, nullptr);

  std::string log = Log();
  // "Uninstalling" must be followed directly by the closing line, so nothing is logged between
  // them.
  size_t at = log.find("[main] Uninstalling\nEXE LOG closed ");
  EXPECT_NE(at, std::string::npos) << log;
  // From comes from g_AppID and Build from g_nBuild (7). The whole address must arrive as a single
  // argument.
  std::vector<std::string> expected = {
      "argc=1",
      std::string("arg=") + ORVAN_VENDOR_SITE + "/uninstallpoll.html?From=test-game&Build=7"};
  EXPECT_EQ(OpenerArguments(), expected);
}

TEST_F(UninstallFlowTest, PollDeclinedOpensNothing) {
  ASSERT_TRUE(WriteFile(res + "/uninstall.log", "Self:"));
  s_answers = {1, 0};
  EXPECT_EQ(RunFlow(), 0);
  ASSERT_EQ(s_asked.size(), 2u);
  EXPECT_EQ(s_asked[1].text, kPollQuestion);
  // Start the opener once ourselves: when it has recorded, a start by the
  // flow (which came first) would have recorded too.
  ASSERT_EQ(PlatformOpenUrl("sentinel"), 1);
  std::vector<std::string> expected = {"argc=1", "arg=sentinel"};
  EXPECT_EQ(OpenerArguments(), expected);
  // Only the sentinel's recording exists, so the flow never started the opener.
  EXPECT_EQ(Recordings(tmp.path()).size(), 1u);
}

// A bundle run where it was built or copied by hand has no list: nothing
// tells what to remove, so nothing is, no question is asked and nothing
// claims the game is gone; the player learns where the bundle is.
TEST_F(UninstallFlowTest, WithoutAListNothingIsRemovedNorClaimed) {
  Touch(res + "/a.txt");
  s_answers = {1, 1};
  EXPECT_EQ(RunFlow(), 0);
  // A missing list yields a single alert instead of a question, so the two scripted answers are
  // never used.
  ASSERT_EQ(s_asked.size(), 1u);
  EXPECT_EQ(s_asked[0].kind, kPlatformAlert);
  EXPECT_EQ(s_asked[0].text,
            "Test Game was not put in place by its installer (it has no uninstall list), so nothing was "
            "removed.\n\nIf you copied or unpacked it yourself, remove it by deleting its folder:\n" +
                (tmp / "Game.app"));
  EXPECT_TRUE(FileExists(res + "/a.txt"));
  EXPECT_EQ(vokGetAppName, FakeGetAppName);  // the module was left alone
  EXPECT_NE(Log().find("[main] Uninstall: no uninstall list, nothing removed\n"), std::string::npos) << Log();
  EXPECT_TRUE(Recordings(tmp.path()).empty());
}

// What could not be removed is named to the player instead of the success
// question; the list stays, so that a second try can finish the work.
TEST_F(UninstallFlowTest, FailedRemovalsAreNamedAndTheListIsKept) {
  Touch(res + "/a.txt");
  MakeDirs(res + "/folder");
  MakeDirs(res + "/saves");
  ASSERT_EQ(symlink(tmp.path().c_str(), (res + "/saves/link").c_str()), 0);
  Touch(tmp / "x.sav");
  // a.txt can be removed. "folder" is a folder named by a File record, and saves/link leads out of
  // the bundle, so those two items fail.
  ASSERT_TRUE(WriteFile(res + "/uninstall.log", "File:a.txt\nFile:folder\nPattern:saves:*/*.sav\nSelf:"));
  s_answers = {1, 1};
  EXPECT_EQ(RunFlow(), 0);
  ASSERT_EQ(s_asked.size(), 2u);
  EXPECT_EQ(s_asked[1].kind, kPlatformAlert);
  // The alert replaces the poll question, so the second scripted answer is never used. It names
  // the failed items in this order, one per line, relative to the resources folder.
  EXPECT_EQ(s_asked[1].text,
            "Test Game could not be removed completely. 2 item(s) are still there:\nfolder\nsaves/link/x.sav\n");
  EXPECT_FALSE(FileExists(res + "/a.txt"));
  EXPECT_TRUE(FileExists(tmp / "x.sav"));
  EXPECT_TRUE(FileExists(res + "/uninstall.log"));
  EXPECT_TRUE(Recordings(tmp.path()).empty());
}

// The identifier comes from the engine: whatever it holds, the address
// stays one argument, and nothing in it is run.
TEST_F(UninstallFlowTest, IdentifierIsPercentEncodedIntoOneArgument) {
  // "%%" makes snprintf store a single '%'. The identifier holds shell-special characters: blank,
  // ';', '&', '=', quotes, '$', parentheses and '#'.
  snprintf(g_AppID, sizeof g_AppID, "a b;touch pwned&x='1'\"$(id)#%%~.-_");
  ASSERT_TRUE(WriteFile(res + "/uninstall.log", "Self:"));
  s_answers = {1, 1};
  EXPECT_EQ(RunFlow(), 0);
  // Each special byte becomes %XX: blank %20, ';' %3B, '&' %26, '=' %3D, quote %27, '"' %22, '$'
  // %24, '(' %28, ')' %29, '#' %23, '%' %25. '~', '.', '-' and '_' stay as they are.
  std::vector<std::string> expected = {
      "argc=1", std::string("arg=") + ORVAN_VENDOR_SITE +
                    "/uninstallpoll.html?From=a%20b%3Btouch%20pwned%26x%3D%271%27%22%24%28id%29%23"
                    "%25~.-_&Build=7"};
  EXPECT_EQ(OpenerArguments(), expected);
  // Had the text been passed through a shell, "touch pwned" would have created this file in the
  // working folder or in tmp.
  EXPECT_FALSE(FileExists(res + "/pwned"));
  EXPECT_FALSE(FileExists(tmp / "pwned"));
}

}  // namespace
