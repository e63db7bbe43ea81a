// The checks on the user's own folders and files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "tests/support/test_support.h"

using namespace orvan_test;

namespace {

TEST(OwnFiles, FoldersOfOthersLinksAndOpenOnesAreRefused) {
  TempDir tmp;
  const std::string own = tmp / "own", open = tmp / "open", group = tmp / "group", link = tmp / "link";
  ASSERT_TRUE(MakeDirs(own));
  ASSERT_TRUE(MakeDirs(open));
  ASSERT_TRUE(MakeDirs(group));
  chmod(own.c_str(), 0755);
  chmod(open.c_str(), 0757);
  chmod(group.c_str(), 0775);
  ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);
  EXPECT_EQ(PlatformIsOwnFolder(own.c_str(), 0), 1);
  EXPECT_EQ(PlatformIsOwnFolder(open.c_str(), 0), 0) << "writable by others";
  EXPECT_EQ(PlatformIsOwnFolder(link.c_str(), 0), 0) << "a link where a folder was asked for";
  EXPECT_EQ(PlatformIsOwnFolder(link.c_str(), 1), 1);
  EXPECT_EQ(PlatformIsOwnFolder((tmp / "missing").c_str(), 1), 0);
  // Group write is fine for the user's own group only.
  ASSERT_EQ(chown(group.c_str(), geteuid(), getegid()), 0);
  EXPECT_EQ(PlatformIsOwnFolder(group.c_str(), 0), 1);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(group.c_str(), 0, 65534), 0);
    EXPECT_EQ(PlatformIsOwnFolder(group.c_str(), 0), 0) << "writable by another group";
    ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    EXPECT_EQ(PlatformIsOwnFolder(own.c_str(), 0), 0) << "another user's";
  }
}

TEST(OwnFiles, OurOwnOpenFolderIsClosedToOthers) {
  TempDir tmp;
  const std::string open = tmp / "open", link = tmp / "link";
  ASSERT_TRUE(MakeDirs(open));
  chmod(open.c_str(), 0777);
  ASSERT_EQ(symlink(open.c_str(), link.c_str()), 0);
  EXPECT_EQ(PlatformMakeFolderPrivate(link.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(open.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u) << "changed through a link";
  EXPECT_EQ(PlatformMakeFolderPrivate(open.c_str()), 1);
  ASSERT_EQ(stat(open.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, (st.st_gid == getegid() ? 0775u : 0755u));
  EXPECT_EQ(PlatformIsOwnFolder(open.c_str(), 0), 1);
  if (geteuid() == 0) {
    chmod(open.c_str(), 0777);
    ASSERT_EQ(chown(open.c_str(), 65534, 65534), 0);
    EXPECT_EQ(PlatformMakeFolderPrivate(open.c_str()), 0) << "another user's";
    ASSERT_EQ(stat(open.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u);
  }
}

TEST(OwnFiles, OnlyRegularFilesOfOurOwnAreOpenedAndNothingIsEmptied) {
  TempDir tmp;
  const std::string file = tmp / "file", fifo = tmp / "fifo", link = tmp / "link";
  ASSERT_TRUE(WriteFile(file, "kept"));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);

  int fd = PlatformOpenOwnFile(file.c_str(), O_WRONLY | O_CREAT | O_APPEND);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  close(fd);
  EXPECT_EQ(ReadFile(file), "kept");

  EXPECT_EQ(PlatformOpenOwnFile(link.c_str(), O_WRONLY | O_CREAT), -1);
  EXPECT_EQ(PlatformOpenOwnFile(fifo.c_str(), O_WRONLY | O_CREAT), -1) << "must not block either";
  EXPECT_EQ(PlatformOpenOwnFile(fifo.c_str(), O_RDONLY), -1);
  EXPECT_EQ(PlatformOpenOwnFile(tmp.path().c_str(), O_RDONLY), -1) << "a folder";

  fd = PlatformOpenOwnFile((tmp / "new").c_str(), O_WRONLY | O_CREAT);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  close(fd);

  if (geteuid() == 0) {
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(PlatformOpenOwnFile(file.c_str(), O_WRONLY), -1) << "another user's file";
    EXPECT_EQ(ReadFile(file), "kept");
  }
}

// The folders on the way to the user folder: made private, reached through
// no link, each checked; a file opened through the result stays in the
// folder that was checked when the path is swapped afterwards.
TEST(OwnFiles, FoldersOnTheWayAreMadePrivateAndTheResultIsTheFolderChecked) {
  TempDir tmp;
  mode_t saved = umask(0);
  chmod(tmp.path().c_str(), 0700);
  ASSERT_TRUE(MakeDirs(tmp / "old"));
  chmod((tmp / "old").c_str(), 0777);  // made by an earlier version under umask 000
  int fd = PlatformOpenOwnFolders(tmp.path().c_str(), "old/new/last", 1);
  umask(saved);
  ASSERT_GE(fd, 0);
  for (const char* folder : {"old", "old/new", "old/new/last"}) {
    struct stat st;
    ASSERT_EQ(lstat((tmp / folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << folder;  // group write stays: the group is the user's own
  }
  struct stat made;
  ASSERT_EQ(stat((tmp / "old/new/last").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0700u) << "made private, whatever the umask";

  // Swapped after the check: the file lands in the folder that was checked.
  ASSERT_EQ(rename((tmp / "old/new").c_str(), (tmp / "old/aside").c_str()), 0);
  ASSERT_TRUE(MakeDirs(tmp / "old/new/last"));
  int file = PlatformOpenOwnFileAt(fd, "report.txt", O_WRONLY | O_CREAT);
  ASSERT_GE(file, 0);
  close(file);
  close(fd);
  EXPECT_TRUE(FileExists(tmp / "old/aside/last/report.txt"));
  EXPECT_FALSE(FileExists(tmp / "old/new/last/report.txt"));

  // Refused: a link as the last folder, a way out, a file where a folder
  // belongs, a name with a slash for the file. A link of the user's own on
  // the way, in a private folder, is followed.
  ASSERT_EQ(symlink((tmp / "old").c_str(), (tmp / "link").c_str()), 0);
  ASSERT_TRUE(WriteFile(tmp / "file", ""));
  for (const char* below : {"link", "old/../old", "file/x"}) {
    int refused = PlatformOpenOwnFolders(tmp.path().c_str(), below, 1);
    EXPECT_EQ(refused, -1) << below;
    if (refused >= 0) close(refused);
  }
  int followed = PlatformOpenOwnFolders(tmp.path().c_str(), "link/aside", 0);
  EXPECT_GE(followed, 0);
  if (followed >= 0) close(followed);
  int aside = PlatformOpenOwnFolders(tmp.path().c_str(), "old/aside", 0);
  ASSERT_GE(aside, 0);
  EXPECT_EQ(PlatformOpenOwnFileAt(aside, "last/report.txt", O_RDONLY), -1);
  close(aside);
  if (geteuid() == 0) {
    ASSERT_EQ(chown((tmp / "old/aside").c_str(), 65534, 65534), 0);
    EXPECT_EQ(PlatformOpenOwnFolders(tmp.path().c_str(), "old/aside/last", 0), -1) << "another user's on the way";
  }
}

}  // namespace
