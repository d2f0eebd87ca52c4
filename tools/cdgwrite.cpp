// cdgwrite SCRIPT OUT.cdg [OUT.json]: writes the CD+G stream a script describes
// (see artwork/cdg_writer.hpp for the commands) and, when asked, the frames its checks
// expect. The shared test vectors are made with it.
// cdgwrite --song SECONDS OUT.cdg [TITLE]: writes a song-like stream of that length.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "artwork/cdg_writer.hpp"
#include "platform/files.hpp"

using namespace velmora;

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4 && !(argc >= 4 && argc <= 5 && std::string_view(argv[1]) == "--song")) {
    fmt::print(stderr, "usage: cdgwrite SCRIPT OUT.cdg [OUT.json]\n       cdgwrite --song SECONDS OUT.cdg [TITLE]\n");
    return 2;
  }
  if (std::string_view(argv[1]) == "--song") {
    double seconds = std::atof(argv[2]);
    if (!(seconds > 0 && seconds < 24 * 3600)) {
      fmt::print(stderr, "cdgwrite: not a length in seconds: {}\n", argv[2]);
      return 2;
    }
    auto song = cdgw::lyricsSong(seconds, argc == 5 ? argv[4] : "A VELMORA SONG", 1);
    if (auto ok = platform::writeFileAtomic(argv[3], song.bytes()); !ok) {
      fmt::print(stderr, "cdgwrite: {}\n", ok.error().text);
      return 1;
    }
    return 0;
  }
  auto script = platform::readFile(argv[1], 1 << 20);
  if (!script) {
    fmt::print(stderr, "cdgwrite: {}\n", script.error().text);
    return 1;
  }
  auto w = cdgw::runScript(*script);
  if (!w) {
    fmt::print(stderr, "cdgwrite: {}: {}\n", argv[1], w.error().text);
    return 1;
  }
  if (auto ok = platform::writeFileAtomic(argv[2], w->bytes()); !ok) {
    fmt::print(stderr, "cdgwrite: {}\n", ok.error().text);
    return 1;
  }
  if (argc == 4) {
    if (auto ok = platform::writeFileAtomic(argv[3], jsonText(cdgw::expectedJson(*w), 1) + "\n"); !ok) {
      fmt::print(stderr, "cdgwrite: {}\n", ok.error().text);
      return 1;
    }
  }
  return 0;
}
