/*
 * Checks the CDG screen interpreter and the choice of an opening picture. Scripts in the vectors
 * folder are run through the writer, whose packets and expected frames must equal the committed
 * files; the interpreter then has to draw those frames from the committed packets, and hand-worked
 * pixels test the frames themselves. The other tests build short streams with the writer and look
 * at opacity, packet ranges, scaling and the second that is chosen. Frames are 300 by 216 colour
 * numbers stored row by row, and time is counted at 300 packets a second.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include <fmt/format.h>

#include "artwork/cdg_screen.hpp"
#include "artwork/cdg_writer.hpp"
#include "platform/files.hpp"

using namespace velmora;
namespace fs = std::filesystem;

namespace {

const fs::path vectors = fs::path(VELMORA_SOURCE_DIR) / "tests" / "vectors" / "cdg";

// A file that cannot be read is recorded as a failure but comes back as an empty string, so the
// caller keeps running.
std::string slurp(const fs::path& p) {
  auto text = platform::readFile(p.string(), 1 << 20);
  EXPECT_TRUE(text.has_value()) << p;
  return text.value_or("");
}

// Turns an index into a place on the 300 pixel wide screen: index 601 is pixel (1, 2). An empty
// result means no difference. The loop runs over want, so got must hold at least as many pixels.
std::string firstDifference(const uint8_t* got, const std::vector<uint8_t>& want) {
  for (size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i]) return fmt::format("pixel ({}, {}) is {}, want {}", i % 300, i / 300, got[i], want[i]);
  return "";
}

// Entries lie four bytes apart, and the fourth byte, the opacity, is left out because the palettes
// in the JSON files hold only red, green and blue.
std::string paletteHex(const cdgScreen& s) {
  std::vector<std::string> out;
  for (int i = 0; i < 16; ++i)
    out.push_back(fmt::format("{:02x}{:02x}{:02x}", s.palette[i * 4], s.palette[i * 4 + 1], s.palette[i * 4 + 2]));
  return join(out, " ");
}

std::vector<std::string> vectorNames() {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(vectors))
    if (e.path().extension() == ".txt") names.push_back(e.path().stem().string());
  // A directory is listed in no particular order; sorting makes the tests go through the vectors
  // the same way on each machine.
  std::sort(names.begin(), names.end());
  return names;
}

// The minimum of five matters: with an empty folder the loop would run zero times and the test
// would pass without comparing anything.
TEST(CdgVectors, CommittedFilesAreWhatTheScriptsMake) {
  // Regenerate with: cdgwrite NAME.txt NAME.cdg NAME.json (in tests/vectors/cdg).
  ASSERT_GE(vectorNames().size(), 5u);
  for (const auto& name : vectorNames()) {
    auto w = cdgw::runScript(slurp(vectors / (name + ".txt")));
    ASSERT_TRUE(w) << name << ": " << w.error().text;
    EXPECT_EQ(w->bytes(), slurp(vectors / (name + ".cdg"))) << name;
    // The JSON is compared as text, so the indent of 1 and the closing newline are part of what a
    // committed file must have.
    EXPECT_EQ(jsonText(cdgw::expectedJson(*w), 1) + "\n", slurp(vectors / (name + ".json"))) << name;
  }
}

TEST(CdgVectors, InterpreterDrawsTheExpectedFrames) {
  for (const auto& name : vectorNames()) {
    auto want = parseJson(slurp(vectors / (name + ".json")));
    ASSERT_TRUE(want) << name;
    std::string data = slurp(vectors / (name + ".cdg"));
    auto screen = std::make_unique<cdgScreen>();
    // One screen lives through all checks of a vector, and each check draws only the packets from
    // the previous check's end up to its own. The checks must therefore stand in ascending order
    // of "at".
    size_t at = 0;
    for (const auto& check : (*want)["checks"]) {
      size_t to = check["at"].get<size_t>();
      screen->run(data, at, to);
      at = to;
      auto pixels = cdgw::decodeRuns(check["pixels"].get<std::string>());
      ASSERT_TRUE(pixels) << pixels.error().text;
      std::string where = fmt::format("{}: \"{}\"", name, check["name"].get<std::string>());
      // Comparing a message with "" instead of two whole frames makes a failure name the first
      // wrong pixel and both its colours.
      EXPECT_EQ(firstDifference(screen->pixels.data(), *pixels), "") << where;
      EXPECT_EQ(paletteHex(*screen), check["palette"].get<std::string>()) << where;
    }
  }
}

// Pixels worked out by hand from the scripts, so that the writer's model, and
// with it every vector, is itself checked.
TEST(CdgVectors, ModelAgreesWithHandWorkedPixels) {
  struct Probe {
    const char* vector;
    const char* check;
    int x, y, want;
  };
  // Tiles are 6 pixels wide and 12 high, so row 1, column 2 starts at pixel (12, 12). The border
  // is one tile thick, which is why the probes come in pairs on both sides of an edge: x 5 and 6,
  // 293 and 294, y 11 and 12, 203 and 204.
  const Probe probes[] = {
      {"tiles", "before any colour table", 299, 215, 0},
      {"tiles", "tiles", 0, 0, 3},      // corner tile, line 0x3f: all c1
      {"tiles", "tiles", 0, 1, 3},      // line 0x20: the leftmost pixel only
      {"tiles", "tiles", 1, 1, 2},      //
      {"tiles", "tiles", 5, 6, 3},      // line 0x01: the rightmost pixel
      {"tiles", "tiles", 8, 12, 3},     // colours 0x12 and 0x23 are 2 and 3
      {"tiles", "tiles", 10, 12, 2},    //
      {"tiles", "tiles", 12, 12, 5},    // row 0x21, column 0x42 are row 1, column 2
      {"tiles", "tiles", 13, 12, 4},    //
      {"tiles", "tiles", 299, 207, 7},  // line 0xff is 0x3f
      {"tiles", "tiles", 294, 208, 6},  // line 0xc0 is 0
      {"tiles", "tiles", 150, 100, 1},  // the preset
      {"presets", "repeat ignored", 100, 100, 0},
      {"presets", "preset", 0, 0, 5},
      {"presets", "border", 5, 100, 10},
      {"presets", "border", 6, 100, 5},
      {"presets", "border", 293, 100, 5},
      {"presets", "border", 294, 100, 10},
      {"presets", "border", 100, 11, 10},
      {"presets", "border", 100, 12, 5},
      {"presets", "border", 100, 203, 5},
      {"presets", "border", 100, 204, 10},
      {"presets", "cleared although high repeat bits", 0, 0, 2},
      {"xor", "xor once", 60, 36, 6 ^ 0},
      {"xor", "xor once", 62, 36, 6 ^ 5},
      {"xor", "xor once", 60, 42, 1 ^ 0},
      {"xor", "xor once", 62, 42, 1 ^ 5},
      {"xor", "xor text", 30, 60, 2 ^ 3},
      {"scroll", "start", 294, 0, 6},
      {"scroll", "preset right", 0, 0, 9},
      {"scroll", "preset right", 6, 0, 4},  // the corner tile, one tile on
      {"scroll", "preset right", 299, 0, 1},
      {"scroll", "preset left", 0, 0, 4},
      {"scroll", "preset left", 294, 0, 10},
      {"scroll", "preset down", 100, 5, 11},
      {"scroll", "preset down", 0, 12, 4},
      {"scroll", "preset up", 0, 0, 4},
      {"scroll", "preset up", 100, 204, 12},
      {"scroll", "copy right and down", 0, 0, 12},  // wrapped from (294, 204)
      {"scroll", "copy right and down", 6, 12, 4},
      {"packets", "instructions", 0, 0, 4},    // command 0xc9 is a preset; its repeat is not
      {"packets", "instructions", 30, 60, 4},  // command 10 is not graphics
      {"packets", "instructions", 36, 72, 2},  // command 0x49 is
      {"packets", "instructions", 42, 84, 2},  // instruction 0x46 is a tile
      {"packets", "border from a packet", 0, 0, 9},
      {"packets", "border from a packet", 6, 12, 4},
  };
  std::map<std::string, Json> loaded;
  // Parses each vector once and keeps it in loaded, as many probes share one. An unknown check
  // gives a failure and a full-size frame of 0xFF, which is no colour number, so that the lookup
  // by index still works.
  auto frame = [&](const std::string& vector, const std::string& check) -> std::vector<uint8_t> {
    if (!loaded.contains(vector)) loaded[vector] = parseJson(slurp(vectors / (vector + ".json"))).value_or(Json());
    for (const auto& c : loaded[vector]["checks"])
      if (c["name"] == check) return cdgw::decodeRuns(c["pixels"].get<std::string>()).value_or(std::vector<uint8_t>{});
    ADD_FAILURE() << vector << " has no check " << check;
    return std::vector<uint8_t>(300 * 216, 0xFF);
  };
  for (const auto& p : probes)
    EXPECT_EQ(frame(p.vector, p.check).at(size_t(p.y) * 300 + size_t(p.x)), p.want)
        << p.vector << ": " << p.check << " (" << p.x << ", " << p.y << ")";

  // Checks whose frames must be equal in every pixel. Drawing the same XOR tile a second time
  // undoes the first, so the screen must be back at "start".
  const std::pair<const char*, std::pair<const char*, const char*>> same[] = {
      {"tiles", {"tiles", "tiles out of bounds change nothing"}},
      {"xor", {"start", "xor twice restores"}},
      {"xor", {"start", "xor text twice restores"}},
      {"scroll", {"copy left and up with offsets", "no move"}},
  };
  for (const auto& [vector, checks] : same)
    EXPECT_EQ(frame(vector, checks.first), frame(vector, checks.second)) << vector << ": " << checks.second;

  // Reads loaded directly, which works only because the probes above have already fetched
  // "packets". Four-bit channels are widened by doubling the digit: d, 6, 2 becomes dd6622.
  auto palette = loaded["packets"]["checks"][1]["palette"].get<std::string>();
  EXPECT_TRUE(palette.starts_with("ffffff 000000 004455 dd6622")) << palette;
}

// The flag true loads the upper half of the palette, entries 8 to 15; the lower eight were never
// loaded and must keep opacity 0. Entry 8 gets the first colour, 0xF00, hence red 255 and green 0.
TEST(CdgScreen, PaletteEntriesTurnOpaqueWhenLoaded) {
  cdgw::Writer w;
  w.colors(true, {0xF00, 0x0F0, 0x00F, 0xFFF, 0x123, 0x456, 0x789, 0xABC});
  cdgScreen s;
  s.run(w.bytes(), 0, w.packets());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.palette[i * 4 + 3], i < 8 ? 0 : 255) << i;
  EXPECT_EQ(s.palette[8 * 4], 255);
  EXPECT_EQ(s.palette[8 * 4 + 1], 0);
}

TEST(CdgScreen, RunExecutesOnlyTheRangeAndOnlyWholePackets) {
  cdgw::Writer w;
  w.memoryPreset(1);
  w.memoryPreset(2);
  w.memoryPreset(3);
  std::string data = w.bytes();
  struct Case {
    size_t from, to, length;
    int want;
  };
  // The range is half open and counted in packets: from 1 to 2 runs the second packet alone, which
  // leaves colour 2. A preset fills the screen, so any one pixel tells which packet ran last.
  // Ranges that are empty or start past the end leave the screen at 0.
  const Case cases[] = {
      {0, 1, data.size(), 1}, {0, 2, data.size(), 2},  {1, 2, data.size(), 2},
      {0, 3, data.size(), 3}, {0, 99, data.size(), 3}, {0, 99, data.size() - 1, 2},  // a cut last packet
      {2, 2, data.size(), 0}, {5, 9, data.size(), 0},  {0, 3, 0, 0},
  };
  for (const auto& c : cases) {
    cdgScreen s;
    s.run(std::string_view(data).substr(0, c.length), c.from, c.to);
    EXPECT_EQ(s.pixels[1234], c.want) << c.from << ".." << c.to << " of " << c.length << " bytes";
  }
}

TEST(CdgScreen, ImageAveragesFourPixelsDroppingTheRemainder) {
  cdgw::Writer w;
  // colour 0 red 15, 1 red 0, 2 red 2 (34), 3 red 1 (17) and blue 15
  w.colors(false, {0xF00, 0x000, 0x200, 0x10F, 0, 0, 0, 0});
  w.memoryPreset(0);
  w.borderPreset(3);
  w.tile(1, 1, 1, 2, {0x20, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // (6,12) is 2, its neighbours 1
  cdgScreen s;
  s.run(w.bytes(), 0, w.packets());
  cdgPicture pic = s.image();
  ASSERT_EQ(pic.rgba.size(), 150u * 108 * 4);
  // Picture pixel (x, y) covers the screen pixels from (2x, 2y) to (2x + 1, 2y + 1), so (3, 6)
  // takes in (6, 12), the single pixel of colour 2. Its red is 34 / 4 = 8, with the half dropped.
  auto px = [&](int x, int y) { return &pic.rgba[(size_t(y) * 150 + size_t(x)) * 4]; };
  EXPECT_EQ(px(3, 6)[0], 34 / 4);  // 34 + 0 + 0 + 0
  EXPECT_EQ(px(3, 6)[3], 255);
  EXPECT_EQ(px(0, 0)[0], 17);  // the border is part of the picture
  EXPECT_EQ(px(0, 0)[2], 255);
  EXPECT_EQ(px(10, 10)[0], 255);
  EXPECT_EQ(px(149, 107)[2], 255);
}

// A stream that draws `tiles` solid tiles of colour 1 over colour 0 inside the
// drawing area (768 tiles cover it exactly), starting at tile `first`.
void solidTiles(cdgw::Writer& w, int first, int tiles) {
  // Row 0 and column 0 belong to the border, so counting starts at 1: tile 50 goes to row 2,
  // column 3. Past tile 767 the row would be 17, which is border again.
  for (int i = first; i < first + tiles; ++i)
    w.tile(1 + i / 48, 1 + i % 48, 0, 1, {0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F});
}

// Draws from the first packet, since a screen is the sum of everything before it. A packet number
// past the end of the data just draws all there is.
cdgPicture screenAt(const std::string& data, size_t packet) {
  auto s = std::make_unique<cdgScreen>();
  s->run(data, 0, packet);
  return s->image();
}

TEST(OpeningScreen, TakesTheBusiestSecondThatBeatsTheLastByAPoint) {
  struct Step {
    double at;  // seconds
    int tiles;  // more solid tiles drawn then
  };
  // The shares add up over the steps: 56 tiles are 7.29 %, 63 are 8.20 % and 64 are 8.33 %. Second
  // 2 is less than a point above second 1 and is passed over, but second 3 is still measured
  // against second 1 and wins by 1.04 points.
  struct Case {
    const char* what;
    std::vector<Step> steps;
    double length;  // seconds of stream
    int want;       // the second whose end is the picture; 0 for none
  };
  // 38 tiles are 4.95 % of the drawing area, 39 are 5.08 %.
  const Case cases[] = {
      {"under 5 % is no title card", {{0.5, 38}}, 14, 0},
      {"just over 5 %", {{0.5, 39}}, 14, 1},
      {"a later, busier screen", {{0.5, 39}, {4.2, 100}}, 14, 5},
      {"not a point better", {{0.5, 56}, {1.5, 7}}, 14, 1},
      {"more than a point better", {{0.5, 56}, {1.5, 7}, {2.5, 1}}, 14, 3},
      {"nothing after second 14 counts", {{14.1, 200}}, 20, 0},
      {"second 14 still counts", {{13.0, 200}}, 20, 14},
      {"a stream of under a second", {{0.1, 60}}, 0.5, 1},
      {"a stream that ends at a second's end is not read on", {{0.5, 60}}, 1, 1},
  };
  for (const auto& c : cases) {
    cdgw::Writer w;
    w.colors(false, {0x000, 0xFFF, 0, 0, 0, 0, 0, 0});
    w.memoryPreset(0);
    int drawn = 0;
    for (const auto& s : c.steps) {
      w.padTo(size_t(s.at * 300));
      solidTiles(w, drawn, s.tiles);
      // The next step goes on at the first free tile; drawing over old ones would not make the
      // screen busier.
      drawn += s.tiles;
    }
    w.padTo(size_t(c.length * 300));
    auto pic = openingScreen(w.bytes());
    if (c.want == 0) {
      EXPECT_FALSE(pic.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(pic.has_value()) << c.what;
    EXPECT_EQ(pic->rgba, screenAt(w.bytes(), size_t(c.want) * 300).rgba) << c.what;
  }
}

TEST(OpeningScreen, AFlatScreenWithAFewLettersHasNone) {
  cdgw::Writer w;
  w.colors(false, {0x004, 0xFC4, 0, 0, 0, 0, 0, 0});
  w.memoryPreset(0);
  // The border holds 9,504 of the 64,800 pixels, nearly 15 %, and would pass the 5 % limit alone
  // if it were counted. The 23 characters below fill at most 23 of 768 tiles, 3 %.
  w.borderPreset(1);  // the border is outside the drawing area
  w.text(8, 10, 0, 1, "JUST A FEW LETTERS HERE");
  w.padTo(15 * 300);
  EXPECT_FALSE(openingScreen(w.bytes()).has_value());
}

TEST(OpeningScreen, BadStreamsEndQuietly) {
  std::mt19937 rng(7);
  // 108,000 bytes are 15 seconds of 300 packets with 24 bytes each. The fixed seed gives the same
  // bytes on every run. The odd length, 7,201, is one second and a single byte more.
  std::string random(108'000, '\0');
  for (auto& ch : random) ch = char(rng());
  // Every packet a scroll: the most work a packet can ask for.
  cdgw::Writer scroll;
  scroll.scroll(true, 3, 0x10, 0x20);
  std::string scrolls;
  for (int i = 0; i < 14 * 300; ++i) scrolls += scroll.bytes();
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"one byte", "\x09"},
      {"odd length", random.substr(0, 7201)},
      {"random bytes", random},
      {"only scrolls", scrolls},
      {"zeros", std::string(108'000, '\0')},
  };
  for (const auto& [what, data] : cases) {
    auto pic = openingScreen(data);
    // Whether random bytes make a picture is left open; if there is one, it must have its full
    // size.
    if (pic) {
      EXPECT_EQ(pic->rgba.size(), 150u * 108 * 4) << what;
    }
  }
  EXPECT_FALSE(openingScreen("").has_value());
}

}  // namespace
