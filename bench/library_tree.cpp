/*
 * Builds a repeatable tree of empty media files on disk from a set of counts. makeLibraryTree
 * first compares a marker file with the wanted counts and stops if they agree; otherwise it wipes
 * the root, lays out karaoke discs, then albums, then playlists that refer to the album tracks.
 * One seeded generator in Names feeds the shuffle and the names in turn, so adding or moving a
 * draw changes the names that come after it.
 */
#include "library_tree.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <fmt/format.h>

namespace velmora::bench {

namespace fs = std::filesystem;

namespace {

constexpr std::array<const char*, 10> makers = {"SC", "SF", "CB", "ASK", "DK", "PHM", "THM", "ZM", "SBI", "MM"};
constexpr std::array<const char*, 40> firstNames = {
    "Ann",   "Bob",   "Cher",   "Dave", "Ella",  "Frank", "Gwen",  "Hank",  "Iggy",   "Janis",
    "Kate",  "Lou",   "Mia",    "Nina", "Otis",  "Patti", "Quinn", "Ray",   "Stevie", "Tina",
    "Ulla",  "Vince", "Willy",  "Xena", "Yoko",  "Zac",   "Amy",   "Billy", "Carly",  "Dolly",
    "Elton", "Faith", "Gloria", "Huey", "Isaac", "Joni",  "Kenny", "Lana",  "Marvin", "Norah"};
constexpr std::array<const char*, 40> lastNames = {
    "Adams", "Brown", "Carter", "Dixon",  "Evans",  "Fisher", "Green",  "Harris", "Irwin",  "Jones",
    "King",  "Lewis", "Moore",  "Nash",   "Owens",  "Parker", "Quaid",  "Reed",   "Smith",  "Turner",
    "Usher", "Vega",  "White",  "Xavier", "Young",  "Zappa",  "Allen",  "Baker",  "Cole",   "Diamond",
    "Ellis", "Fox",   "Gray",   "Hill",   "Ingram", "James",  "Knight", "Lee",    "Marley", "Nelson"};
constexpr std::array<const char*, 60> words = {
    "Love",   "You",    "Baby",   "Heart",  "Night",  "Dance",   "Time",    "Girl",  "Boy",   "Home",
    "Fire",   "Rain",   "Dream",  "Summer", "Crazy",  "Forever", "Tonight", "Blue",  "Sweet", "Wild",
    "Shine",  "Star",   "Moon",   "Road",   "River",  "Kiss",    "Lonely",  "Angel", "Money", "Party",
    "Heaven", "Hold",   "Run",    "Stay",   "Light",  "Break",   "Gold",    "Rock",  "Roll",  "Soul",
    "Fly",    "Higher", "Wonder", "Magic",  "Little", "Again",   "Always",  "Never", "Stop",  "Go",
    "Feel",   "Good",   "Lady",   "Man",    "City",   "Lights",  "World",   "Song",  "Alone", "Free"};

struct Names {
  std::mt19937 rng{20240601};
  template <size_t N>
  const char* pick(const std::array<const char*, N>& from) {
    return from[rng() % N];
  }
  std::string artist() { return fmt::format("{} {}", pick(firstNames), pick(lastNames)); }
  std::string title() {
    std::string t = pick(words);
    // n is drawn once, from 1 to 3, so a title has two to four words, and a word may repeat.
    for (unsigned i = 0, n = 1 + rng() % 3; i < n; ++i) t += std::string(" ") + pick(words);
    return t;
  }
};

void touch(const fs::path& p) { std::ofstream(p, std::ios::binary); }

// Serves both to write the marker and to compare it, so a new count in TreeShape has to be added
// here, or a change to it would go unnoticed and the old tree be reused.
std::string shapeText(const TreeShape& s) {
  return fmt::format("{} {} {} {} {} {} {} {}\n", s.pairs, s.zips, s.videos, s.karaokeFolders, s.music, s.musicFolders,
                     s.playlists, s.playlistEntries);
}

}  // namespace

void makeLibraryTree(const std::string& root, const TreeShape& shape) {
  fs::path marker = fs::path(root) / "shape.txt";
  {
    std::ifstream in(marker);
    // A missing marker reads as an empty string, which can't equal a line of eight numbers, so the
    // tree gets built.
    std::string have((std::istreambuf_iterator<char>(in)), {});
    if (have == shapeText(shape)) return;
  }
  // Takes everything under root with it, so root must be a folder used for nothing else.
  fs::remove_all(root);
  Names names;

  // Karaoke: discs of one maker each, under one folder per maker; the kinds
  // are spread over all discs.
  std::vector<fs::path> discs;
  // At least 1, as f is divided by it below and fewer than ten folders would give 0.
  int perMaker = std::max(1, shape.karaokeFolders / int(makers.size()));
  for (int f = 0; f < shape.karaokeFolders; ++f) {
    // With 2005 folders perMaker is 200; folder 2000 gives index 10, which the remainder wraps to
    // the first maker.
    const char* mk = makers[size_t(f / perMaker) % makers.size()];
    discs.push_back(fs::path(root) / "karaoke" / fmt::format("{} Karaoke", mk) / fmt::format("{}{:04d}", mk, f));
    fs::create_directories(discs.back());
  }
  // The kinds in their proportions, spread over all discs.
  std::vector<char> kinds;
  kinds.insert(kinds.end(), size_t(shape.pairs), 'p');
  kinds.insert(kinds.end(), size_t(shape.zips), 'z');
  kinds.insert(kinds.end(), size_t(shape.videos), 'v');
  std::shuffle(kinds.begin(), kinds.end(), names.rng);
  for (size_t i = 0; i < kinds.size(); ++i) {
    // Deals the entries round the discs: with 2000 discs, entry 4001 goes to disc 1 as track 3. If
    // there are entries there must be a disc, or the remainder divides by zero.
    const fs::path& dir = discs[i % discs.size()];
    std::string disc = dir.filename().string();
    size_t track = i / discs.size() + 1;
    std::string artist = names.artist(), title = names.title(), name;
    // When the disc count is a multiple of 4, a disc keeps one naming style throughout, since i %
    // 4 then depends on the disc alone.
    switch (i % 4) {
      case 0:
        name = fmt::format("{}-{:02d} - {} - {}", disc, track, artist, title);
        break;
      case 1:
        name = fmt::format("{} - {} (Karaoke Version)", artist, title);
        break;
      case 2:
        name = fmt::format("{:02d} - {} - {}", track, artist, title);
        break;
      default:
        name = fmt::format("{}-{:02d}_{}_{}", disc, track, artist, title);
        break;
    }
    if (kinds[i] == 'p') {
      touch(dir / (name + ".mp3"));
      touch(dir / (name + ".cdg"));
    } else {
      touch(dir / (name + (kinds[i] == 'z' ? ".zip" : ".mp4")));
    }
  }

  // Music: genre / artist / album folders, and playlists that name tracks
  // relative to their own folder, absolutely, by address or not at all.
  std::vector<std::string> albums, rel;
  for (int a = 0; a < shape.musicFolders; ++a) {
    albums.push_back(fmt::format("Genre {:02d}/{}/Album {:04d}", a % 10, names.artist(), a));
    fs::create_directories(fs::path(root) / "music" / albums.back());
  }
  for (int i = 0; i < shape.music; ++i) {
    // With 1000 albums, i = 2500 lands in album 500 as number 03. musicFolders may be 0 only if
    // music is 0 too.
    std::string file = fmt::format("{}/{:02d} - {}.mp3", albums[size_t(i % shape.musicFolders)],
                                   i / shape.musicFolders + 1, names.title());
    touch(fs::path(root) / "music" / file);
    rel.push_back(file);
  }
  fs::path lists = fs::path(root) / "music" / "Playlists";
  fs::create_directories(lists);
  for (int p = 0; p < shape.playlists; ++p) {
    std::ofstream out(lists / fmt::format("Mix {:02d}.m3u", p), std::ios::binary);
    out << "#EXTM3U\r\n";
    // Without music the list keeps just its header, and the remainder below never sees a size of
    // 0.
    for (int e = 0; e < shape.playlistEntries && !rel.empty(); ++e) {
      const std::string& r = rel[(size_t(p) * 7919 + size_t(e) * 104729) % rel.size()];
      out << "#EXTINF:215,Someone - Something\r\n";
      switch (e % 10) {
        case 0:
          out << "http://radio.invalid/stream.mp3\r\n";
          break;
        case 1:
          out << "..\\Missing\\gone.mp3\r\n";
          break;
        case 2:
        case 3:
        case 4:
          out << (fs::path(root) / "music" / r).string() << "\r\n";
          break;
        default: {
          // Playlists sits beside the genre folders, so one step up reaches the folder that r
          // starts from.
          std::string win = "..\\" + r;
          for (char& c : win)
            if (c == '/') c = '\\';
          out << win << "\r\n";
        }
      }
    }
  }
  // Written last, so a run cut short leaves no matching marker and the next one starts over.
  std::ofstream(marker) << shapeText(shape);
}

}  // namespace velmora::bench
