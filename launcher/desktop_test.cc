// What the launcher reads of its bundle for the desktop, and the folder
// address the crash notice opens.
#include "launcher/desktop.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(BundleOptionsTest, ReadsWhatTheBundleFunctionWrites) {
  struct Case {
    const char* text;
    const char* id;
    int crashNotice;
    const char* problem;
  };
  const Case cases[] = {
      {"", "", 1, ""},
      {"# Made by orvan_add_bundle\nid=com.brambleford.OrvanDemo\ncrash-notice=yes\n",
       "com.brambleford.OrvanDemo", 1, ""},
      {"id=org.example.Game\r\ncrash-notice=no", "org.example.Game", 0, ""},
      {"\n\nid=../../etc\n", "", 1, "id=../../etc"},
      {"crash-notice=maybe\nid=a.b\n", "a.b", 1, "crash-notice=maybe"},
      {"colour=blue\nwhatever\n", "", 1, "colour=blue"},
      {"id=a.b\nglibc=2.31\narch=x86_64\nframeworks=libSDL-1.2.so.0 libSDL2-2.0.so.0\n", "a.b", 1, ""},
  };
  for (const Case& c : cases) {
    BundleOptions options;
    ParseBundleOptions(c.text, &options);
    EXPECT_STREQ(options.id, c.id) << c.text;
    EXPECT_EQ(options.crashNotice, c.crashNotice) << c.text;
    EXPECT_STREQ(options.problem, c.problem) << c.text;
  }
  // A line too long for any option is named, not cut into one.
  BundleOptions options;
  ParseBundleOptions(("id=" + std::string(600, 'a') + "\n").c_str(), &options);
  EXPECT_STREQ(options.id, "");
  EXPECT_STREQ(options.problem, "a line of 603 bytes");
}

TEST(FileUrlTest, EscapesEverythingButPlainPathCharacters) {
  char url[128];
  ASSERT_TRUE(FileUrl("/home/p/Library/Application Support/Brambleford/Orvan Demo/", url, sizeof url));
  EXPECT_STREQ(url, "file:///home/p/Library/Application%20Support/Brambleford/Orvan%20Demo/");
  ASSERT_TRUE(FileUrl("/h/\xc3\xa9t\xc3\xa9 100%#?/a~b_c-d.e", url, sizeof url));
  EXPECT_STREQ(url, "file:///h/%C3%A9t%C3%A9%20100%25%23%3F/a~b_c-d.e");
  // Exactly the room it needs, and one byte less.
  EXPECT_TRUE(FileUrl("/a b", url, 14));  // "file:///a%20b" and its zero
  EXPECT_FALSE(FileUrl("/a b", url, 13));
  EXPECT_STREQ(url, "");
}

}  // namespace
