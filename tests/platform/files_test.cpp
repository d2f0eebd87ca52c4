/*
 * Checks the file layer against a real folder: opening and reading with limits, replacing files
 * whole, linking, appending, and turning paths to UTF-8 and back. The file tests share a fixture
 * that gives each its own empty folder, where they put files directly and then go through the
 * calls under test. Failures matter as much as successes: after a refused write, replacement or
 * link, the target has to hold what it held before. The path test touches no files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/files.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

struct Files : ::testing::Test {
  // The folder carries the test's name, so tests running at the same time don't clear each other's
  // files. SetUp removes it first as well, in case an interrupted run left it behind.
  fs::path dir = fs::temp_directory_path() /
                 ("velmora-files-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string at(const char* name) const { return (dir / name).string(); }
  void put(const char* name, const std::string& text) const { std::ofstream(dir / name, std::ios::binary) << text; }
};

// Only plain files are read; a pipe or a folder in a file's place is refused at
// once instead of being waited on.
TEST_F(Files, OnlyPlainFilesAreReadAndNothingWaits) {
  put("plain", "hello");
  // Nobody opens the writing end of this pipe, so a plain blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);
  fs::create_directory(dir / "folder");
  struct Case {
    const char* name;
    bool opens, regular;
  };
  for (const Case& c : {Case{"plain", true, true}, Case{"pipe", true, false}, Case{"folder", true, false},
                        Case{"missing", false, false}}) {
    // open() accepts a pipe or a folder and leaves the question to regular(). openRegular() and
    // readFile() refuse them, and a missing name fails in all three.
    auto f = InputFile::open(at(c.name));
    ASSERT_EQ(bool(f), c.opens) << c.name;
    if (f) {
      EXPECT_EQ(f->regular(), c.regular) << c.name;
    }
    auto regular = InputFile::openRegular(at(c.name));
    EXPECT_EQ(bool(regular), c.regular) << c.name;
    if (c.opens && !c.regular) {
      EXPECT_EQ(regular.error().text, at(c.name) + " is not a file");
    }
    EXPECT_EQ(bool(readFile(at(c.name), 100)), c.regular) << c.name;
  }
  EXPECT_EQ(readFile(at("missing"), 100).error().text, "open " + at("missing") + ": No such file or directory");
}

TEST_F(Files, ReadsAtAnyOffsetAndThroughALimit) {
  put("f", "0123456789");
  auto f = InputFile::openRegular(at("f"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size(), 10u);
  char buf[4];
  // A read that runs past the end is short, not an error: from offset 7 of 10 bytes, 3 come back.
  // At offset 10 the count is 0.
  EXPECT_EQ(f->readAt(7, buf, sizeof buf).value(), 3u);
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(f->readAt(10, buf, sizeof buf).value(), 0u);
  // The limit is inclusive: ten bytes pass a limit of 10, and a limit of 9 gives an error instead
  // of a cut text.
  EXPECT_EQ(readFile(at("f"), 10).value(), "0123456789");
  EXPECT_EQ(readFile(at("f"), 9).error().text, "read " + at("f") + ": larger than 9 bytes");
}

// A write goes through ".tmp" and replaces the old file whole; a write that
// cannot be made leaves the old file as it was.
TEST_F(Files, WritesReplaceWholeFiles) {
  put("state", "old");
  ASSERT_TRUE(writeFileAtomic(at("state"), "new"));
  EXPECT_EQ(readFile(at("state"), 100).value(), "new");
  EXPECT_FALSE(fs::exists(dir / "state.tmp"));

  fs::create_directory(dir / "blocked.tmp");  // the temporary name is taken by a folder
  put("blocked", "kept");
  EXPECT_FALSE(writeFileAtomic(at("blocked"), "lost"));
  EXPECT_EQ(readFile(at("blocked"), 100).value(), "kept");

  put("a", "A");
  put("b", "B");
  ASSERT_TRUE(replaceFile(at("a"), at("b")));
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(readFile(at("b"), 100).value(), "A");
  // The first call moved "a" away, so a second has no source and must fail.
  EXPECT_FALSE(replaceFile(at("a"), at("b")));

  // A second name for a file, over one that was there; the first stays.
  put("c", "C");
  ASSERT_TRUE(linkFile(at("b"), at("c")));
  EXPECT_EQ(readFile(at("b"), 100).value(), "A");
  EXPECT_EQ(readFile(at("c"), 100).value(), "A");
  EXPECT_FALSE(fs::exists(dir / "c.link"));
  EXPECT_FALSE(linkFile(at("gone"), at("c")));
  EXPECT_EQ(readFile(at("c"), 100).value(), "A");
}

TEST_F(Files, AppendsToTheEnd) {
  put("log", "one\n");
  {
    auto f = AppendFile::open(at("log"));
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->append("two\n"));
  }
  // The first handle is closed by its block. Opening again must continue after "two" and not
  // truncate the file.
  auto again = AppendFile::open(at("log"));
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->append("three\n"));
  EXPECT_EQ(readFile(at("log"), 100).value(), "one\ntwo\nthree\n");
  EXPECT_FALSE(AppendFile::open(at("no/such/folder/log")));
}

TEST(Paths, AreUtf8BothWays) {
  // The bytes spell é, ♫ and ö in UTF-8. Both the whole path and the file name split from it must
  // come back unchanged.
  std::string name = "Caf\xc3\xa9 \xe2\x99\xab/K\xc3\xb6ln.cdg";
  EXPECT_EQ(utf8Of(pathOf(name)), name);
  EXPECT_EQ(utf8Of(pathOf(name).filename()), "K\xc3\xb6ln.cdg");
}

}  // namespace
}  // namespace velmora::platform
