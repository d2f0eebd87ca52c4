#pragma once
// The server's own CD+G interpreter: it plays the start of a song's graphics
// the way the page's decoder (web/cdg.js) does, so that a thumbnail shows what
// the TV will show. Both are checked against the same vectors.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmora {

// A picture of the opening screen, half the screen's size.
struct cdgPicture {
  static constexpr int width = 150;
  static constexpr int height = 108;
  std::vector<uint8_t> rgba;  // rows of width × (red, green, blue, alpha 255)
};

struct cdgScreen {
  static constexpr int width = 300;
  static constexpr int height = 216;
  static constexpr size_t packetSize = 24;

  std::array<uint8_t, width * height> pixels{};  // colour indices 0..15, rows of 300
  std::array<uint8_t, 16 * 4> palette{};         // red, green, blue, alpha; alpha 255 once loaded

  // Executes the packets from..to (to excluded) while a whole packet remains in data.
  void run(std::string_view data, size_t from, size_t to);
  // Each picture pixel is the average of four screen pixels, the border included.
  cdgPicture image() const;

 private:
  void tile(const uint8_t* d, bool xorMode);
  void scroll(const uint8_t* d, bool copy);
  void colors(const uint8_t* d, int base);
};

// The busiest screen of the first 14 seconds, or none when no second's screen
// covers more than 5 % of the drawing area with colours other than its main one.
std::optional<cdgPicture> openingScreen(std::string_view data);

}  // namespace velmora
