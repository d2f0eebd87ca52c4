// The clip store: the id rule, the sound check, storing and serving.
#include <gtest/gtest.h>

#include "base/ids.hpp"
#include "fixture.hpp"

using namespace velmora;
using namespace velmora::testing;

namespace {

// An id that fails the rule gives an empty path instead of an error. A dot anywhere fails it, so
// the ".type" file stored beside a clip cannot be named as a clip itself. "oldclip" passes, so the
// rule is wider than the shape saveClip gives its ids.
TEST(ClipPath, OnlyPlainIdsNameAFile) {
  struct Case {
    std::string id;
    std::string path;
  } cases[] = {
      {"c0123456789ab", "/d/clips/c0123456789ab"},
      {"oldclip", "/d/clips/oldclip"},
      {"", ""},
      {"a/b", ""},
      {"../x", ""},
      {"a\\b", ""},
      {".", ""},
      {"..", ""},
      {"x.mp3", ""},
      {"c0123456789ab.type", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clipPath("/d/clips", c.id), c.path) << c.id;
}

// The two results are separate: "clip.mp4" keeps its video type yet is no sound, and an unknown or
// absent extension still answers audio/mpeg. Case does not matter, and a dot in a folder name does
// not count as an extension.
TEST(SoundType, ByTheLastExtensionOfTheName) {
  struct Case {
    std::string name;
    bool sound;
    std::string mime;
  } cases[] = {
      {"Air Horn.MP3", true, "audio/mpeg"},
      {"x.wav", true, "audio/wav"},
      {"applause.m4a", true, "audio/mp4"},
      {"jingle.opus", true, "audio/ogg"},
      {"old.wma", true, "audio/x-ms-wma"},
      {"notes.txt", false, "audio/mpeg"},
      {"clip.mp4", false, "video/mp4"},
      {"no extension", false, "audio/mpeg"},
      {"folder.mp3/readme", false, "audio/mpeg"},
      {"C:\\sounds.v2\\horn.flac", true, "audio/flac"},
      {"my.sounds/v1.2/horn", false, "audio/mpeg"},
      {"", false, "audio/mpeg"},
  };
  for (const auto& c : cases) {
    SoundType t = soundType(c.name);
    EXPECT_EQ(t.sound, c.sound) << c.name;
    EXPECT_EQ(t.mime, c.mime) << c.name;
  }
}

struct SaveClip : ::testing::Test {
  // A new id in the name keeps tests that run side by side out of each other's folder. Nothing
  // creates the clips folder here, so saveClip has to.
  std::string dir = (fs::temp_directory_path() / ("velmora-clips-" + newID())).string();
  std::string clips = dir + "/clips";
  void TearDown() override { fs::remove_all(dir); }

  // A stream of pieces of the given sizes, which breaks off after them when cut.
  static ByteStream pieces(std::vector<size_t> sizes, bool cut = false) {
    // The sizes are captured by copy because the stream outlives this call, for instance in a
    // table of cases. False means either that the sink refused a piece or that the stream was cut.
    return [sizes, cut](const ByteSink& sink) {
      for (size_t n : sizes)
        if (!sink(std::string(n, 'x').data(), n)) return false;
      return !cut;
    };
  }
};

TEST_F(SaveClip, StoresTheSoundWithItsType) {
  auto id = saveClip(clips, pieces({3, 4}), "audio/wav");
  ASSERT_TRUE(id);
  // The letter c and 12 hex digits; the search below starts at 1 to skip that letter.
  EXPECT_EQ(id->size(), 13u);
  EXPECT_EQ(id->front(), 'c');
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef", 1), std::string::npos);
  EXPECT_EQ(readAll(clipPath(clips, *id)), "xxxxxxx");
  EXPECT_EQ(readAll(clipPath(clips, *id) + ".type"), "audio/wav");
  // Exactly these two files, so nothing temporary may stay behind.
  EXPECT_EQ(filesIn(clips), (std::vector<std::string>{*id, *id + ".type"}));
  // Each clip gets an id of its own.
  auto second = saveClip(clips, pieces({1}), "audio/wav");
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *id);
}

TEST_F(SaveClip, RefusedStreamsLeaveNoFile) {
  // The empty stream itself succeeds, so only the byte count can refuse it. In the second case
  // neither piece is over the limit alone; their sum is, by one byte.
  struct Case {
    const char* what;
    ByteStream body;
    ClipFailure::Kind kind;
    std::string_view text;
  } cases[] = {
      {"empty", pieces({}), ClipFailure::empty, clipEmptyText},
      {"one byte over", pieces({maxClipBytes, 1}), ClipFailure::tooLarge, clipTooLargeText},
      {"broken off", pieces({1000}, true), ClipFailure::cutShort, "the sound did not arrive whole - try again"},
  };
  for (const auto& c : cases) {
    auto id = saveClip(clips, c.body, "audio/mpeg");
    ASSERT_FALSE(id) << c.what;
    EXPECT_EQ(id.error().kind, c.kind) << c.what;
    EXPECT_EQ(id.error().text, c.text) << c.what;
    // The cases share one folder, so a leftover would also fail the later ones. The save that
    // succeeds therefore comes after the loop.
    EXPECT_EQ(filesIn(clips), std::vector<std::string>{}) << c.what;
  }
  // Exactly the limit is a sound.
  EXPECT_TRUE(saveClip(clips, pieces({maxClipBytes}), "audio/mpeg"));
}

TEST_F(SaveClip, AFolderThatCannotBeMadeIsAStorageFailure) {
  // A plain file already holds the folder's name, so creating the folder fails whatever rights the
  // test runs with.
  writeAll(clips, "a file where the folder should be");
  auto id = saveClip(clips, pieces({3}), "audio/mpeg");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().kind, ClipFailure::storage);
  EXPECT_FALSE(id.error().text.empty());
}

struct ServeClip : PadsTest {};

TEST_F(ServeClip, ARangeWithTheTypeAndAnHoursCaching) {
  serve();
  writeAll(clips + "/c0123456789ab", "0123456789");
  // The blanks and the newline must be gone from the Content-Type header.
  writeAll(clips + "/c0123456789ab.type", " audio/wav \n");
  // Both ends of a range count: 2-5 is four of the ten bytes.
  auto res = client().Get("/clip/c0123456789ab", {{"Range", "bytes=2-5"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
  EXPECT_EQ(res->body, "2345");
  EXPECT_EQ(res->get_header_value("Content-Type"), "audio/wav");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "max-age=3600");
  EXPECT_EQ(res->get_header_value("Content-Range"), "bytes 2-5/10");

  // A clip from an earlier version has no type file.
  writeAll(clips + "/oldclip", "abc");
  res = client().Get("/clip/oldclip");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "abc");
}

TEST_F(ServeClip, InvalidOrMissingIdsAreNotFound) {
  serve();
  writeAll(clips + "/c0123456789ab", "sound");
  writeAll(clips + "/c0123456789ab.type", "audio/mpeg");
  // This file really exists outside the clips folder, so a target that reached it would answer 200
  // instead of 404.
  writeAll(dir + "/secret", "not a clip");
  for (const char* target : {"/clip/", "/clip/c0123456789ab.type", "/clip/.", "/clip/..%2Fsecret", "/clip/%2E%2E",
                             "/clip/..%5Csecret", "/clip/c0123456789ab%2F", "/clip/cffffffffffff"}) {
    auto res = client().Get(target);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 404) << target;
    EXPECT_EQ(res->body, "404 page not found\n") << target;
    // With the hour's caching on a 404, a browser could go on missing a clip that has since been
    // stored.
    EXPECT_FALSE(res->has_header("Cache-Control")) << target;
  }
}

}  // namespace
