/*
 * Builds CD+G streams from drawing calls, a generated song or a text script, and draws each packet
 * into a model picture as it is written. Every packet goes through Writer::raw, which appends its
 * bytes and hands the same packet to Model::apply, so stream and picture stay in step. The packet
 * count serves as the clock, 300 to the second, and time passes by adding empty packets. A check
 * copies the picture at the current count; expectedJson turns the checks into text with run-length
 * coded pixels, and decodeRuns reads that coding back.
 */
#include "artwork/cdg_writer.hpp"

#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "base/strings.hpp"

namespace velmora::cdgw {

namespace {

constexpr uint8_t graphicsCommand = 9;

// 5×7 capitals, one 5-bit row per byte, bit 4 the leftmost pixel.
const std::map<char, std::array<uint8_t, 7>>& font() {
  static const std::map<char, std::array<uint8_t, 7>> glyphs = {
      {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
      {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
      {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
      {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
      {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
      {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
      {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
      {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
      {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
      {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
      {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
      {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
      {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
      {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
      {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
      {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
      {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
      {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
      {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}}, {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
      {'!', {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04}}, {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04}},
      {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'\'', {0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00}},
      {'&', {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
      {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}}, {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
      {'/', {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00}},
  };
  return glyphs;
}

// Lower case is drawn as capitals; anything else the font lacks is blank.
const std::array<uint8_t, 7>& glyph(char ch) {
  static const std::array<uint8_t, 7> blank{};
  if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  auto g = font().find(ch);
  return g == font().end() ? blank : g->second;
}

// In C++ the remainder keeps the sign of v, hence the second step: -6 in 300 gives -6, then 294.
int wrap(int v, int n) { return ((v % n) + n) % n; }

}  // namespace

// Byte 0 holds the command, byte 1 the instruction and bytes 4 to 19 the data; the other bytes are
// not read. Fields are masked here because the writer stores them unmasked. Unknown instructions
// leave the picture as it was.
void Model::apply(const Packet& p) {
  if ((p[0] & 0x3F) != graphicsCommand) return;
  const uint8_t* d = p.data() + 4;
  switch (p[1] & 0x3F) {
    case 1:
      // Only repeat 0 clears; 1 to 15 change nothing, even if something was drawn since. Just the
      // low four bits count, so 16 clears again.
      if ((d[1] & 0x0F) != 0) return;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) at(x, y) = d[0] & 0x0F;
      return;
    case 2:
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
          if (x < 6 || x >= 294 || y < 12 || y >= 204) at(x, y) = d[0] & 0x0F;
      return;
    case 6:
    case 38: {
      int c0 = d[0] & 0x0F, c1 = d[1] & 0x0F;
      int x0 = (d[3] & 0x3F) * 6, y0 = (d[2] & 0x1F) * 12;
      // The picture holds 50 columns and 18 rows, but the fields reach 63 and 31. A tile outside
      // is dropped whole; without this test at() would index the wrong line or run past the
      // pixels.
      if (x0 + 6 > width || y0 + 12 > height) return;
      for (int y = 0; y < 12; ++y) {
        int bits = d[4 + y] & 0x3F;
        for (int x = 0; x < 6; ++x) {
          int c = (bits & (0x20 >> x)) ? c1 : c0;
          uint8_t& px = at(x0 + x, y0 + y);
          // XOR works on colour indexes, not on red, green and blue. Both sides are below 16, so
          // the result is too.
          px = (p[1] & 0x3F) == 38 ? uint8_t(px ^ c) : uint8_t(c);
        }
      }
      return;
    }
    case 20:
    case 24: {
      bool copy = (p[1] & 0x3F) == 24;
      int hc = (d[1] & 0x30) >> 4, vc = (d[2] & 0x30) >> 4;
      // Only 1 and 2 move the picture, by a whole tile; 0 and 3 stand still. The low four bits of
      // both bytes are not used, so 0x2F scrolls like 0x20.
      int dx = hc == 1 ? 6 : hc == 2 ? -6 : 0;
      int dy = vc == 1 ? 12 : vc == 2 ? -12 : 0;
      if (dx == 0 && dy == 0) return;
      // The loop overwrites the pixels it would read from: moving right in place, x = 12 would
      // pick up the new value of x = 6.
      Frame src = f_;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          // Each target pixel looks back to its source. For a move left, dx = -6, x = 294 looks at
          // 300, which is outside: the copying scroll wraps it to 0, the other one fills in the
          // colour.
          int sx = x - dx, sy = y - dy;
          bool inside = sx >= 0 && sx < width && sy >= 0 && sy < height;
          if (inside)
            at(x, y) = src.pixels[size_t(sy) * width + size_t(sx)];
          else if (copy)
            at(x, y) = src.pixels[size_t(wrap(sy, height)) * width + size_t(wrap(sx, width))];
          else
            at(x, y) = d[0] & 0x0F;
        }
      return;
    }
    case 30:
    case 31: {
      int base = (p[1] & 0x3F) == 30 ? 0 : 8;
      for (int i = 0; i < 8; ++i) {
        int hi = d[2 * i], lo = d[2 * i + 1];
        uint8_t* c = &f_.palette[size_t(base + i) * 3];
        // Two bytes carry one colour as rrrrgg and ggbbbb. Times 17 stretches 0 to 15 evenly over
        // 0 to 255: 0x3F and 0x04 give 15, 12 and 4, so 255, 204 and 68.
        c[0] = uint8_t(((hi & 0x3C) >> 2) * 17);
        c[1] = uint8_t((((hi & 0x03) << 2) | ((lo & 0x30) >> 4)) * 17);
        c[2] = uint8_t((lo & 0x0F) * 17);
      }
      return;
    }
    default:
      return;
  }
}

void Writer::raw(const Packet& p) {
  bytes_.append(reinterpret_cast<const char*>(p.data()), p.size());
  model_.apply(p);
}

void Writer::instruction(int code, const std::array<uint8_t, 16>& data) {
  Packet p{};
  p[0] = graphicsCommand;
  p[1] = uint8_t(code);
  std::copy(data.begin(), data.end(), p.begin() + 4);
  raw(p);
}

void Writer::memoryPreset(int color, int repeat) { instruction(1, {uint8_t(color), uint8_t(repeat)}); }

void Writer::borderPreset(int color) { instruction(2, {uint8_t(color)}); }

void Writer::tile(int row, int col, int c0, int c1, const TileBits& bits, bool xorMode) {
  std::array<uint8_t, 16> d{uint8_t(c0), uint8_t(c1), uint8_t(row), uint8_t(col)};
  std::copy(bits.begin(), bits.end(), d.begin() + 4);
  instruction(xorMode ? 38 : 6, d);
}

void Writer::text(int row, int col, int c0, int c1, std::string_view s, bool xorMode) {
  for (size_t i = 0; i < s.size(); ++i) {
    TileBits bits{};
    for (int y = 0; y < 7; ++y) bits[size_t(y) + 2] = uint8_t(glyph(s[i])[size_t(y)] << 1);
    // Nothing clips a long text. The model drops columns 50 to 63, and column 64 reads as column 0
    // again, since only six bits count.
    tile(row, col + int(i), c0, c1, bits, xorMode);
  }
}

void Writer::bigText(int row, int col, int c0, int c1, std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto& g = glyph(s[i]);
    // The glyph doubled: 24 lines of 12 pixels, cut into its four tiles.
    std::array<uint16_t, 24> lines{};
    // Each glyph row is used twice (y / 2) and each glyph pixel sets two neighbouring bits, from
    // 0xC00 at the left. The top row of T, 0x1F, becomes 0xFFC, which is later cut into 0x3F for
    // the left tile and 0x3C for the right.
    for (int y = 0; y < 14; ++y) {
      uint16_t wide = 0;
      for (int x = 0; x < 5; ++x)
        if (g[size_t(y / 2)] & (0x10 >> x)) wide |= uint16_t(0xC00 >> (2 * x));
      lines[size_t(y) + 5] = wide;
    }
    for (int half = 0; half < 2; ++half)
      for (int side = 0; side < 2; ++side) {
        TileBits bits{};
        for (size_t y = 0; y < 12; ++y) bits[y] = uint8_t((lines[size_t(half) * 12 + y] >> (6 * (1 - side))) & 0x3F);
        tile(row + half, col + 2 * int(i) + side, c0, c1, bits);
      }
  }
}

void Writer::scroll(bool copy, int fill, int h, int v) {
  instruction(copy ? 24 : 20, {uint8_t(fill), uint8_t(h), uint8_t(v)});
}

void Writer::colors(bool high, const Colors& rgb12) {
  std::array<uint8_t, 16> d{};
  for (size_t i = 0; i < 8; ++i) {
    int r = (rgb12[i] >> 8) & 0x0F, g = (rgb12[i] >> 4) & 0x0F, b = rgb12[i] & 0x0F;
    // The inverse of the unpacking in Model::apply: 0xFC4 gives 0x3F and 0x04, with green split
    // two bits to each byte.
    d[2 * i] = uint8_t((r << 2) | (g >> 2));
    d[2 * i + 1] = uint8_t(((g & 0x03) << 4) | b);
  }
  instruction(high ? 31 : 30, d);
}

void Writer::empty(size_t n) {
  for (size_t i = 0; i < n; ++i) raw(Packet{});
}

void Writer::padTo(size_t packet) {
  // The test also guards the unsigned subtraction, which would wrap to a huge count if the stream
  // were already past the index.
  if (packet > packets()) empty(packet - packets());
}

// The frame is stored as a copy, so later packets do not alter it. The index equals the number of
// packets written so far.
void Writer::check(std::string name) { checks_.push_back({std::move(name), packets(), model_.frame()}); }

Writer lyricsSong(double seconds, std::string_view title, unsigned seed) {
  static const char* words[] = {"LOVE", "NIGHT", "DANCE", "HEART", "SING", "BABY", "TONIGHT", "FOREVER", "OH",
                                "YOU",  "ME",    "DREAM", "FIRE",  "SKY",  "HOLD", "ON",      "TO",      "THE"};
  // The generator uses 32-bit unsigned arithmetic, which wraps by definition, so the words do not
  // depend on a library's random numbers. Each next() moves the state on, so an added or moved
  // call changes what is chosen after it.
  uint32_t state = seed * 2654435761u + 1;
  auto next = [&](uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  size_t end = size_t(seconds * packetsPerSecond);
  Writer w;
  auto clear = [&](int color) {
    for (int r = 0; r < 16; ++r) w.memoryPreset(color, r);
  };
  // Colour 3 looks like the background, so lighting (XOR 3) turns the text's
  // 2 into 1 and leaves the background's 0 looking the same.
  w.colors(false, {0x014, 0xFC4, 0xFFF, 0x014, 0x48F, 0x4F4, 0x888, 0x000});
  w.colors(true, {0x222, 0x444, 0x666, 0x888, 0xAAA, 0xCCC, 0xEEE, 0xFFF});
  clear(0);
  w.borderPreset(0);
  // The title card: the title, the artist line and the maker, drawn over two seconds.
  w.padTo(packetsPerSecond / 5);
  std::string name(title.substr(0, 40));
  w.text(4, std::max(1, 25 - int(name.size()) / 2), 0, 1, name);
  w.text(6, 15, 0, 2, "PERFORMED BY");
  w.text(8, 12, 0, 4, "THE VELMORA BAND");
  for (int row = 12; row < 16; ++row) w.text(row, 5, 0, 6, "KARAOKE KARAOKE KARAOKE KARAOKE KARAOK");
  // Pages of four lines, each written out and then lit column by column.
  size_t at = 5 * packetsPerSecond;
  // A page starts only if more than 10 of its 12 seconds fit. With the first at 5 s, a song of 15
  // s has the title card alone and one of 20 s has one page.
  while (at + 10 * packetsPerSecond < end) {
    w.padTo(at);
    clear(0);
    std::vector<std::string> lines;
    for (int l = 0; l < 4; ++l) {
      std::string line;
      while (line.size() < 30) line += std::string(words[next(std::size(words))]) + " ";
      lines.push_back(line.substr(0, 40));
      w.text(5 + 3 * l, 4, 0, 2, lines.back());
    }
    size_t chars = 0;
    for (const auto& line : lines) chars += line.size();
    // Lighting starts a second after the last character is written and takes about nine seconds:
    // 120 characters get 2700 / 120 = 22 packets each. Six is the least a character can do with,
    // one packet for each pixel column.
    size_t lit = w.packets() + packetsPerSecond, step = std::max<size_t>(6, 9 * packetsPerSecond / chars);
    for (int l = 0; l < 4; ++l)
      for (size_t c = 0; c < lines[size_t(l)].size(); ++c) {
        w.padTo(lit);
        lit += step;
        for (int col = 0; col < 6; ++col) {
          TileBits bits{};
          // One pixel column over all twelve lines. Where the bit is clear the tile XORs with 0,
          // so columns lit before stay lit.
          for (auto& b : bits) b = uint8_t(0x20 >> col);
          w.tile(5 + 3 * l, 4 + int(c), 0, 3, bits, true);  // colour 2 becomes 1 where lit
        }
      }
    if (next(4) == 0) w.scroll(true, 0, 0, 0x20);
    at += 12 * packetsPerSecond;
  }
  w.padTo(end);
  return w;
}

namespace {

// The whole word has to be used up: 12a, +5, a bare 0x and values beyond int fail, while -5 is
// accepted.
Result<int> number(std::string_view s) {
  int base = 10;
  if (s.starts_with("0x") || s.starts_with("0X")) {
    s.remove_prefix(2);
    base = 16;
  }
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return fail(fmt::format("not a number: {}", s));
  return v;
}

template <size_t N>
Result<std::array<uint8_t, N>> hexBytes(std::string_view s) {
  std::array<uint8_t, N> out{};
  if (s.size() != 2 * N) return fail(fmt::format("want {} hex digits: {}", 2 * N, s));
  for (size_t i = 0; i < N; ++i) {
    auto [end, ec] = std::from_chars(s.data() + 2 * i, s.data() + 2 * i + 2, out[i], 16);
    // The end is compared as well, because for a pair such as 1g from_chars succeeds after one
    // digit.
    if (ec != std::errc() || end != s.data() + 2 * i + 2) return fail(fmt::format("not hex: {}", s));
  }
  return out;
}

// The words after the first n, as they stood in the line.
std::string restAfter(std::string_view line, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) {
    pos = line.find_first_not_of(' ', pos);
    pos = line.find(' ', pos);
    if (pos == std::string_view::npos) return "";
  }
  return trim(line.substr(pos));
}

// Each command checks its values before it touches the writer, so a line that fails adds no
// packet. An empty line is no error, which lets blank and comment lines through.
Result<> runLine(Writer& w, std::string_view line) {
  std::vector<std::string> f;
  for (auto& p : split(line, ' '))
    if (!p.empty()) f.push_back(p);
  if (f.empty()) return {};
  const std::string& cmd = f[0];
  auto want = [&](size_t n) -> Result<> {
    if (f.size() < n + 1) return fail(fmt::format("{} wants {} values", cmd, n));
    return {};
  };
  std::vector<int> n;
  auto numbers = [&](size_t count) -> Result<> {
    if (auto ok = want(count); !ok) return ok;
    for (size_t i = 1; i <= count; ++i) {
      auto v = number(f[i]);
      if (!v) return std::unexpected(v.error());
      n.push_back(*v);
    }
    return {};
  };
  Result<> ok;
  if (cmd == "preset") {
    if (!(ok = numbers(f.size() > 2 ? 2 : 1))) return ok;
    w.memoryPreset(n[0], n.size() > 1 ? n[1] : 0);
  } else if (cmd == "border") {
    if (!(ok = numbers(1))) return ok;
    w.borderPreset(n[0]);
  } else if (cmd == "tile" || cmd == "xor") {
    if (!(ok = numbers(4)) || !(ok = want(5))) return ok;
    auto bits = hexBytes<12>(f[5]);
    if (!bits) return std::unexpected(bits.error());
    w.tile(n[0], n[1], n[2], n[3], *bits, cmd == "xor");
  } else if (cmd == "text" || cmd == "xortext") {
    if (!(ok = numbers(4))) return ok;
    w.text(n[0], n[1], n[2], n[3], restAfter(line, 5), cmd == "xortext");
  } else if (cmd == "scrollpreset") {
    if (!(ok = numbers(3))) return ok;
    w.scroll(false, n[0], n[1], n[2]);
  } else if (cmd == "scrollcopy") {
    if (!(ok = numbers(2))) return ok;
    w.scroll(true, 0, n[0], n[1]);
  } else if (cmd == "colorslow" || cmd == "colorshigh") {
    if (!(ok = want(8))) return ok;
    Colors c{};
    for (size_t i = 0; i < 8; ++i) {
      auto v = number("0x" + f[i + 1]);
      if (!v || f[i + 1].size() != 3) return fail(fmt::format("not a colour: {}", f[i + 1]));
      c[i] = uint16_t(*v);
    }
    w.colors(cmd == "colorshigh", c);
  } else if (cmd == "empty") {
    if (!(ok = numbers(1))) return ok;
    w.empty(size_t(std::max(0, n[0])));
  } else if (cmd == "at") {
    if (!(ok = want(1))) return ok;
    double s = 0;
    auto [end, ec] = std::from_chars(f[1].data(), f[1].data() + f[1].size(), s);
    if (ec != std::errc() || end != f[1].data() + f[1].size() || s < 0) return fail("not a time: " + f[1]);
    // Rounded down to a whole packet: 1.5 s is packet 450. A time already passed adds nothing.
    w.padTo(size_t(std::floor(s * packetsPerSecond)));
  } else if (cmd == "raw") {
    if (!(ok = want(1))) return ok;
    auto p = hexBytes<24>(f[1]);
    if (!p) return std::unexpected(p.error());
    w.raw(*p);
  } else if (cmd == "check") {
    w.check(restAfter(line, 1));
  } else {
    return fail("unknown command " + cmd);
  }
  return {};
}

std::string paletteHex(const std::array<uint8_t, 48>& pal, size_t i) {
  return fmt::format("{:02x}{:02x}{:02x}", pal[i * 3], pal[i * 3 + 1], pal[i * 3 + 2]);
}

}  // namespace

Result<Writer> runScript(std::string_view script) {
  Writer w;
  int lineNo = 0;
  for (auto& raw : split(script, '\n')) {
    ++lineNo;
    // The cut comes before any parsing, so a # inside a text or check name ends it too.
    std::string line = trim(raw.substr(0, raw.find('#')));
    // The first failing line ends the run, and the writer built so far is given up. The line count
    // includes blank lines.
    if (auto ok = runLine(w, line); !ok) return fail(fmt::format("line {}: {}", lineNo, ok.error().text));
  }
  return w;
}

// Expects a full picture of 300 × 216 indexes and does not check the size. A picture all of colour
// 0 becomes 0:300*216.
std::string encodeRuns(const std::vector<uint8_t>& pixels) {
  std::vector<std::string> rows;
  for (size_t y = 0; y < size_t(height); ++y) {
    const uint8_t* row = pixels.data() + y * width;
    std::vector<std::string> runs;
    for (size_t i = 0; i < size_t(width);) {
      size_t j = i;
      while (j < size_t(width) && row[j] == row[i]) ++j;
      runs.push_back(fmt::format("{:x}:{}", row[i], j - i));
      i = j;
    }
    rows.push_back(join(runs, " "));
  }
  std::vector<std::string> groups;
  for (size_t y = 0; y < rows.size();) {
    size_t k = y;
    while (k < rows.size() && rows[k] == rows[y]) ++k;
    groups.push_back(fmt::format("{}*{}", rows[y], k - y));
    y = k;
  }
  return join(groups, ",");
}

Result<std::vector<uint8_t>> decodeRuns(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(size_t(width) * height);
  for (auto& group : split(text, ',')) {
    size_t star = group.rfind('*');
    auto times = star == std::string::npos ? fail("no row count") : number(group.substr(star + 1));
    if (!times || *times <= 0) return fail("bad row group " + group);
    std::vector<uint8_t> row;
    for (auto& run : split(group.substr(0, star), ' ')) {
      size_t colon = run.find(':');
      auto idx = colon == std::string::npos ? fail("no colon") : number("0x" + run.substr(0, colon));
      auto count = colon == std::string::npos ? fail("no colon") : number(run.substr(colon + 1));
      if (!idx || !count || *idx > 15 || *count <= 0 || row.size() + size_t(*count) > size_t(width))
        return fail("bad run " + run);
      row.insert(row.end(), size_t(*count), uint8_t(*idx));
    }
    // Checked before the rows are copied: 217 rows are refused here, while 215 pass and then fail
    // the final total.
    if (row.size() != size_t(width) || out.size() + row.size() * size_t(*times) > size_t(width) * height)
      return fail("bad row group " + group);
    for (int i = 0; i < *times; ++i) out.insert(out.end(), row.begin(), row.end());
  }
  if (out.size() != size_t(width) * height) return fail("the rows do not fill the picture");
  return out;
}

Json expectedJson(const Writer& w) {
  Json checks = Json::array();
  for (const auto& c : w.checks()) {
    std::vector<std::string> pal;
    for (size_t i = 0; i < 16; ++i) pal.push_back(paletteHex(c.frame.palette, i));
    checks.push_back(
        {{"name", c.name}, {"at", c.at}, {"palette", join(pal, " ")}, {"pixels", encodeRuns(c.frame.pixels)}});
  }
  return {{"packets", w.packets()}, {"checks", checks}};
}

}  // namespace velmora::cdgw
