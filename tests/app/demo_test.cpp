/*
 * Runs setUpDemo against a real Store in a fresh temporary folder and checks what lands on the
 * disk, in the settings and in the problem list. The fixture gives each test its own folder and
 * store, so no files or settings pass from one test to the next. The files are then read back
 * through the library scan, the CDG decoder and a strict WAV header check. The problem list lies
 * outside the fixture, so the test that counts problems clears it first.
 */
#include "app/demo.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "artwork/cdg_screen.hpp"
#include "library/library.hpp"
#include "platform/files.hpp"
#include "shell/problems.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

using List = std::vector<std::string>;
using Dirs = std::optional<List>;

struct DemoTest : ::testing::Test {
  fs::path dir;
  std::unique_ptr<Store> store;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "velmora-demo-XXXXXX").string();
    // mkdtemp replaces the X's inside tmpl itself, so tmpl holds the real folder name only after
    // this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    store = Store::open((dir / "tarnwick-state.json").string());
  }
  void TearDown() override {
    // The store goes first: its destructor writes a pending save and joins the saver thread, which
    // would otherwise still be writing into the folder while it is removed.
    store.reset();
    fs::remove_all(dir);
  }

  fs::path karaoke() const { return dir / "demo" / "Karaoke"; }
  fs::path music() const { return dir / "demo" / "Music"; }

  // Every file under the demo folder, relative to it, in name order.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir / "demo"))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir / "demo").string());
    // Directory iteration has no set order; sorting lets two listings be compared as whole
    // vectors.
    std::sort(out.begin(), out.end());
    return out;
  }
  // A file that cannot be read gives an empty text, which wavSeconds then refuses as too short.
  std::string slurp(const fs::path& p) const { return platform::readFile(p.string(), 64 << 20).value_or(""); }
  void setDirs(Dirs k, Dirs m) {
    ASSERT_TRUE(store->Update([&](State& st) -> Result<> {
      st.settings.karaokeDirs = k;
      st.settings.musicDirs = m;
      return {};
    }));
  }
};

// Reads up to 4 bytes at that offset, lowest byte first: 0x22 0x56 0 0 gives 0x5622, or 22050.
// Reading past the end throws, through at().
uint32_t le(const std::string& s, size_t at, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v |= uint32_t(uint8_t(s.at(at + i))) << (8 * i);
  return v;
}

// The length in seconds of a 16-bit PCM mono WAV laid out as header + data,
// or an error saying what is wrong with it.
Result<double> wavSeconds(const std::string& w) {
  // The length is tested first because the fixed offsets used from here on all lie within the 44
  // header bytes.
  if (w.size() < 44 || w.compare(0, 4, "RIFF") != 0 || w.compare(8, 8, "WAVEfmt ") != 0 ||
      w.compare(36, 4, "data") != 0)
    return fail("not a RIFF WAVE file with fmt and data chunks");
  // The RIFF size leaves out its own first 8 bytes and the data size the whole header: a file of
  // 88244 bytes must say 88236 and 88200. Anything after the samples therefore fails too.
  if (le(w, 4, 4) != w.size() - 8 || le(w, 40, 4) != w.size() - 44) return fail("wrong chunk sizes");
  uint32_t rate = le(w, 24, 4);
  if (le(w, 16, 4) != 16 || le(w, 20, 2) != 1 || le(w, 22, 2) != 1 || le(w, 34, 2) != 16)
    return fail("not 16-bit PCM mono");
  if ((rate != 22050 && rate != 44100) || le(w, 28, 4) != rate * 2 || le(w, 32, 2) != 2) return fail("wrong rate");
  int peak = 0;
  // Samples are signed, and widening to int before abs lets -32768 count as 32768.
  for (size_t i = 44; i + 1 < w.size(); i += 2) peak = std::max(peak, std::abs(int(int16_t(le(w, i, 2)))));
  if (peak < 16000) return fail("too quiet");
  // Two bytes a sample: 88200 data bytes at 22050 Hz make 2 seconds.
  return double(w.size() - 44) / 2 / rate;
}

int count(const cdgScreen& s, uint8_t color) { return int(std::count(s.pixels.begin(), s.pixels.end(), color)); }

TEST_F(DemoTest, WritesTheSongsOnceAndTheLibraryNamesThem) {
  setUpDemo(dir.string(), *store);
  std::vector<std::string> first = files();
  // Three songs with a .cdg and a .wav each, plus two music files.
  ASSERT_EQ(first.size(), 8u) << testing::PrintToString(first);
  for (const auto& f : first) EXPECT_FALSE(f.ends_with(".tmp")) << f;

  // A later start leaves a file the host changed alone and only makes a missing one.
  const fs::path changed = music() / "The Velmora Band - Warm Up.wav";
  const fs::path removed = karaoke() / "Neon Harbour - Microphone Moon.cdg";
  // This text is no valid WAV, so it survives the second run only if existing files are kept
  // whatever they hold.
  ASSERT_TRUE(platform::writeFileAtomic(changed.string(), "mine"));
  const std::string cdg = slurp(removed);
  fs::remove(removed);
  setUpDemo(dir.string(), *store);
  EXPECT_EQ(files(), first);
  EXPECT_EQ(slurp(changed), "mine");
  EXPECT_EQ(slurp(removed), cdg) << "the same song is drawn again";

  Settings s = store->Settings();
  EXPECT_EQ(s.karaokeDirs, Dirs(List{karaoke().string()}));
  EXPECT_EQ(s.musicDirs, Dirs(List{music().string()}));
  Library lib;
  lib.Scan(*s.karaokeDirs, *s.musicDirs);
  std::vector<std::string> songs;
  lib.Each([&](const ItemRef& it) { songs.push_back(it->kind + ": " + it->artist + " / " + it->title); });
  EXPECT_EQ(songs,
            (std::vector<std::string>{"cdg: Kitty & The Keys / Sing It Back", "cdg: Neon Harbour / Microphone Moon",
                                      "cdg: The Velmora Band / First Night Out"}));
  EXPECT_EQ(lib.Counts().music, 2);
}

TEST_F(DemoTest, SetsOnlyTheFoldersThatAreUnset) {
  const Dirs empty = List{}, mine = List{"/songs"}, tunes = List{"/tunes"};
  struct Case {
    Dirs karaoke, music;
    bool karaokeDemo, musicDemo;
  } cases[] = {
      {std::nullopt, std::nullopt, true, true},
      {empty, empty, true, true},
      {mine, std::nullopt, false, true},
      {empty, tunes, true, false},
      {mine, tunes, false, false},
  };
  // The cases share one store, so setDirs overwrites both settings before each run; an empty list
  // counts as unset just like no list.
  for (const Case& c : cases) {
    setDirs(c.karaoke, c.music);
    setUpDemo(dir.string(), *store);
    Settings s = store->Settings();
    EXPECT_EQ(s.karaokeDirs, c.karaokeDemo ? Dirs(List{karaoke().string()}) : c.karaoke);
    EXPECT_EQ(s.musicDirs, c.musicDemo ? Dirs(List{music().string()}) : c.music);
  }
}

TEST_F(DemoTest, AFolderThatCannotBeMadeIsAProblemAndChangesNoSetting) {
  // A plain file takes the demo folder's name, so the folder cannot be created.
  ASSERT_TRUE(platform::writeFileAtomic((dir / "demo").string(), "in the way"));
  clearProblems();
  setUpDemo(dir.string(), *store);
  auto problems = problemList();
  // Stops the test here on a wrong count, since problems[0] is read next.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(problems[0].msg.starts_with("the demo songs could not be written: ")) << problems[0].msg;
  EXPECT_EQ(store->Settings().karaokeDirs, std::nullopt);
  EXPECT_EQ(store->Settings().musicDirs, std::nullopt);
}

// Each song opens on a title card the thumbnails can use, lights its words as
// it goes (colour 2 written, colour 1 lit) and ends with every word lit; its
// tune is as long as its graphics.
TEST_F(DemoTest, TheSongsDecodeAndTheTunesAreValid) {
  setUpDemo(dir.string(), *store);
  int songs = 0;
  for (const auto& e : fs::directory_iterator(karaoke())) {
    if (e.path().extension() != ".cdg") continue;
    ++songs;
    SCOPED_TRACE(e.path().filename().string());
    std::string cdg = slurp(e.path());
    size_t packets = cdg.size() / cdgScreen::packetSize;
    EXPECT_TRUE(openingScreen(cdg).has_value());
    cdgScreen half, end;
    half.run(cdg, 0, packets / 2);
    EXPECT_GT(count(half, 1), 300);
    EXPECT_GT(count(half, 2), 300);
    end.run(cdg, 0, packets);
    EXPECT_GT(count(end, 1), 1000);
    EXPECT_EQ(count(end, 2), 0);
    EXPECT_NE(std::memcmp(&end.palette[4], &end.palette[8], 3), 0) << "lit and unlit look alike";

    fs::path wav = e.path();
    auto seconds = wavSeconds(slurp(wav.replace_extension(".wav")));
    ASSERT_TRUE(seconds) << seconds.error().text;
    EXPECT_GE(*seconds, 20);
    EXPECT_LE(*seconds, 40);
    // CD+G plays 300 packets a second, so 9000 packets need a 30 second tune; the tolerance is 3
    // packets.
    EXPECT_NEAR(*seconds, double(packets) / 300, 0.01);
  }
  // Without this count, a folder with no .cdg files would pass the loop unchecked.
  EXPECT_EQ(songs, 3);
  for (const auto& e : fs::directory_iterator(music())) {
    SCOPED_TRACE(e.path().filename().string());
    auto seconds = wavSeconds(slurp(e.path()));
    ASSERT_TRUE(seconds) << seconds.error().text;
    EXPECT_GE(*seconds, 15);
    EXPECT_LE(*seconds, 30);
  }
}

}  // namespace
