#pragma once
// Writes CD+G packet streams for the demo songs, tests, benchmarks and
// fixtures, and keeps a plain model of the picture the stream draws, applied pixel by pixel exactly
// as the rules read. The model is the reference the decoders are checked
// against, so it stays deliberately literal and slow.
//
// Every method takes the raw field values and puts them into the packet
// unmasked, so streams with out-of-range rows, colours or stray high bits can
// be written as easily as good ones.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace velmora::cdgw {

constexpr int width = 300;
constexpr int height = 216;
constexpr int packetsPerSecond = 300;
constexpr int packetSize = 24;

using Packet = std::array<uint8_t, packetSize>;
using TileBits = std::array<uint8_t, 12>;
// A colour as 12 bits: 0xRGB, 4 bits a channel.
using Colors = std::array<uint16_t, 8>;

struct Frame {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(width * height, 0);
  std::array<uint8_t, 48> palette{};  // 16 × red, green, blue
};

// The picture after each packet, applied the slow and obvious way.
class Model {
 public:
  void apply(const Packet& p);
  const Frame& frame() const { return f_; }

 private:
  uint8_t& at(int x, int y) { return f_.pixels[size_t(y) * width + size_t(x)]; }
  Frame f_;
};

struct Check {
  std::string name;
  size_t at = 0;  // packet index the frame was taken at
  Frame frame;
};

class Writer {
 public:
  void memoryPreset(int color, int repeat = 0);
  void borderPreset(int color);
  void tile(int row, int col, int c0, int c1, const TileBits& bits, bool xorMode = false);
  // One character per tile from a small capital font (lower case is drawn as
  // capitals; anything else the font lacks is a blank tile).
  void text(int row, int col, int c0, int c1, std::string_view s, bool xorMode = false);
  // The same font at twice the size, for lyrics that read across a room: each
  // character covers 2×2 tiles (columns col + 2i and col + 2i + 1, rows row and
  // row + 1), its glyph in the left 10 pixels, 14 rows high, from line 5.
  void bigText(int row, int col, int c0, int c1, std::string_view s);
  // h and v are the raw scroll bytes: (h & 0x30) >> 4 is 1 right, 2 left; (v & 0x30) >> 4 is 1 down, 2 up.
  void scroll(bool copy, int fill, int h, int v);
  void colors(bool high, const Colors& rgb12);
  // Packets that are not graphics: the stream's silence.
  void empty(size_t n);
  // Empty packets up to the packet index (nothing when already there).
  void padTo(size_t packet);
  void raw(const Packet& p);
  // Records the model's picture at the current packet index.
  void check(std::string name);

  size_t packets() const { return bytes_.size() / packetSize; }
  const std::string& bytes() const { return bytes_; }
  const Model& model() const { return model_; }
  const std::vector<Check>& checks() const { return checks_; }

 private:
  void instruction(int code, const std::array<uint8_t, 16>& data);
  std::string bytes_;
  Model model_;
  std::vector<Check> checks_;
};

// A song-like stream: colour tables and presets (each repeated 16 times, as
// discs do), a title card with the title, then pages of lyrics that are
// written out and lit up column by column, and a scroll now and then; about a
// quarter of the packets draw. The same seed gives the same stream.
Writer lyricsSong(double seconds, std::string_view title, unsigned seed);

// Runs a script, one command a line ('#' starts a comment):
//   preset C [REPEAT]         border C
//   tile R COL C0 C1 HEX24    xor R COL C0 C1 HEX24   (12 bytes of tile bits as 24 hex digits)
//   text R COL C0 C1 WORDS…   xortext R COL C0 C1 WORDS…
//   scrollpreset C H V        scrollcopy H V          (numbers may be 0x… hex)
//   colorslow RGB×8           colorshigh RGB×8        (3 hex digits each)
//   empty N   at SECONDS   raw HEX48   check NAME…
Result<Writer> runScript(std::string_view script);

// The expected frames as JSON: {"packets", "checks": [{"name", "at", "palette", "pixels"}]}
// with the palette as 16 "rrggbb" separated by spaces and the pixels as rows:
// each row is run-length coded as "i:n" pairs separated by spaces (i the colour
// index in hex, n how many in a row), followed by "*k" for k equal rows in a
// row, and the row groups are separated by commas.
Json expectedJson(const Writer& w);
// The pixels of a run-length text; an error for a malformed text or a wrong total.
Result<std::vector<uint8_t>> decodeRuns(std::string_view runs);
std::string encodeRuns(const std::vector<uint8_t>& pixels);

}  // namespace velmora::cdgw
