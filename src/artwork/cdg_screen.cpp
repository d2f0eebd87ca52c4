/*
 * Replays CD+G packets onto a screen of colour indices and picks a thumbnail from it. run decodes
 * each packet and passes tiles, scrolls and colour loads to helpers that change the pixels or the
 * palette in place; image combines both into a half-size RGBA picture. Packets build on the state
 * left by earlier ones, so openingScreen feeds a single screen in order, 300 packets at a time,
 * and keeps the busiest result.
 */
#include "artwork/cdg_screen.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace velmora {

namespace {
constexpr int W = cdgScreen::width;
constexpr int H = cdgScreen::height;
}  // namespace

void cdgScreen::run(std::string_view data, size_t from, size_t to) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  // The division drops an incomplete last packet: 50 bytes give 2 packets.
  size_t whole = data.size() / packetSize;
  for (size_t p = from; p < to && p < whole; ++p) {
    const uint8_t* packet = bytes + p * packetSize;
    if ((packet[0] & 0x3F) != 9) continue;
    const uint8_t* d = packet + 4;
    switch (packet[1] & 0x3F) {
      case 1:
        // d[1] counts repeats of the same clear; only repeat 0 fills.
        if ((d[1] & 0x0F) == 0) pixels.fill(d[0] & 0x0F);
        break;
      case 2: {
        uint8_t c = d[0] & 0x0F;
        // The border is 12 rows at top and bottom and 6 pixels at each side; the area inside keeps
        // its pixels.
        std::fill_n(pixels.begin(), 12 * W, c);
        std::fill(pixels.begin() + 204 * W, pixels.end(), c);
        for (int y = 12; y < 204; ++y) {
          std::fill_n(pixels.begin() + y * W, 6, c);
          std::fill_n(pixels.begin() + y * W + 294, 6, c);
        }
        break;
      }
      case 6:
        tile(d, false);
        break;
      case 38:
        tile(d, true);
        break;
      case 20:
        scroll(d, false);
        break;
      case 24:
        scroll(d, true);
        break;
      case 30:
        colors(d, 0);
        break;
      case 31:
        colors(d, 8);
        break;
      default:
        break;
    }
  }
}

void cdgScreen::tile(const uint8_t* d, bool xorMode) {
  uint8_t c0 = d[0] & 0x0F, c1 = d[1] & 0x0F;
  int x0 = (d[3] & 0x3F) * 6, y0 = (d[2] & 0x1F) * 12;
  // The fields can point off the screen: column 50 gives x0 = 300. Such a tile is dropped whole,
  // as its writes would land outside its row or the array.
  if (x0 + 6 > W || y0 + 12 > H) return;
  for (int y = 0; y < 12; ++y) {
    uint8_t bits = d[4 + y];
    uint8_t* row = pixels.data() + (y0 + y) * W + x0;
    for (int x = 0; x < 6; ++x) {
      uint8_t c = (bits & (0x20 >> x)) ? c1 : c0;
      // XOR works on colour indices, so 3 over 5 gives 6; four-bit operands keep the result within
      // 0..15.
      row[x] = xorMode ? uint8_t(row[x] ^ c) : c;
    }
  }
}

void cdgScreen::scroll(const uint8_t* d, bool copy) {
  uint8_t fill = d[0] & 0x0F;
  int hc = (d[1] & 0x30) >> 4, vc = (d[2] & 0x30) >> 4;
  int dx = hc == 1 ? 6 : hc == 2 ? -6 : 0;
  int dy = vc == 1 ? 12 : vc == 2 ? -12 : 0;
  if (dx == 0 && dy == 0) return;
  // Rows are read from a copy, because moving down by 12 would otherwise read rows already
  // overwritten.
  std::vector<uint8_t> src(pixels.begin(), pixels.end());
  for (int y = 0; y < H; ++y) {
    uint8_t* row = pixels.data() + y * W;
    // With dy = 12, row 0 looks for row -12: copy mode wraps it to 204, the other mode fills the
    // row.
    int sy = y - dy;
    if (sy < 0 || sy >= H) {
      if (!copy) {
        std::fill_n(row, W, fill);
        continue;
      }
      sy = (sy + H) % H;
    }
    const uint8_t* s = src.data() + sy * W;
    if (dx == 0) {
      std::memcpy(row, s, W);
    } else if (dx > 0) {
      std::memcpy(row + dx, s, size_t(W - dx));
      if (copy)
        std::memcpy(row, s + W - dx, size_t(dx));
      else
        std::fill_n(row, dx, fill);
    } else {
      // dx is -6 here, so the copy starts at source pixel 6 and takes the remaining 294.
      std::memcpy(row, s - dx, size_t(W + dx));
      if (copy)
        std::memcpy(row + W + dx, s, size_t(-dx));
      else
        std::fill_n(row + W + dx, -dx, fill);
    }
  }
}

void cdgScreen::colors(const uint8_t* d, int base) {
  for (int i = 0; i < 8; ++i) {
    int hi = d[2 * i], lo = d[2 * i + 1];
    uint8_t* c = palette.data() + (base + i) * 4;
    c[0] = uint8_t(((hi & 0x3C) >> 2) * 17);
    // Green's four bits straddle both bytes. Multiplying by 17 spreads 0..15 over exactly 0..255.
    c[1] = uint8_t((((hi & 0x03) << 2) | ((lo & 0x30) >> 4)) * 17);
    c[2] = uint8_t((lo & 0x0F) * 17);
    c[3] = 255;
  }
}

cdgPicture cdgScreen::image() const {
  cdgPicture out;
  out.rgba.resize(size_t(cdgPicture::width) * cdgPicture::height * 4);
  uint8_t* o = out.rgba.data();
  for (int y = 0; y < cdgPicture::height; ++y)
    for (int x = 0; x < cdgPicture::width; ++x) {
      const uint8_t* top = pixels.data() + (2 * y) * W + 2 * x;
      const uint8_t* bottom = top + W;
      const uint8_t* four[] = {&palette[top[0] * 4u], &palette[top[1] * 4u], &palette[bottom[0] * 4u],
                               &palette[bottom[1] * 4u]};
      for (int c = 0; c < 3; ++c) *o++ = uint8_t((four[0][c] + four[1][c] + four[2][c] + four[3][c]) / 4);
      *o++ = 255;
    }
  return out;
}

std::optional<cdgPicture> openingScreen(std::string_view data) {
  constexpr int areaPixels = 288 * 192;  // columns 6..293, rows 12..203
  constexpr size_t bytesPerSecond = 300 * cdgScreen::packetSize;
  auto screen = std::make_unique<cdgScreen>();
  double best = 0.04;
  std::optional<cdgPicture> picture;
  for (size_t i = 1; i <= 14; ++i) {
    screen->run(data, (i - 1) * 300, i * 300);
    std::array<int, 16> counts{};
    for (int y = 12; y < 204; ++y)
      for (int x = 6; x < 294; ++x) ++counts[screen->pixels[size_t(y) * W + size_t(x)]];
    int most = *std::max_element(counts.begin(), counts.end());
    double busy = double(areaPixels - most) / areaPixels;
    // A later screen must win by more than one percentage point: after 0.20, 0.205 is ignored and
    // the earlier picture stays.
    if (busy > best + 0.01) {
      picture = screen->image();
      best = busy;
    }
    // Once the data is used up, further rounds would only measure the same screen again.
    if (i * bytesPerSecond >= data.size()) break;
  }
  return picture;
}

}  // namespace velmora
