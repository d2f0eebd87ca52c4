#pragma once
// The records of the catalogue. An Item never changes once made and is shared
// by reference, so a song already on the deck keeps its paths across a rescan.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace velmora {

struct Item {
  std::string id;      // prefix letter and 12 hexadecimal digits
  std::string kind;    // karaoke: "cdg", "zip", "video", "audio"; music: "audio", "video"
  std::string artist;  // may be empty
  std::string title;
  std::string folder;  // music only: the folder label
  int64_t size = 0;    // bytes of the main file; 0 when unreadable
  std::string disc;    // karaoke only, upper case
  std::string brand;   // karaoke only: the maker code

  // Not part of the JSON.
  std::string path;  // the main file: audio of a pair, zip, video, music file
  std::string cdg;   // kind "cdg" only: the paired .cdg file
  std::string key;   // lower case of artist, title and file name: what searches look in

  static constexpr auto fields() {
    return std::tuple{jf::req("id", &Item::id),         jf::req("kind", &Item::kind),
                      jf::opt("artist", &Item::artist), jf::req("title", &Item::title),
                      jf::opt("folder", &Item::folder), jf::opt("size", &Item::size),
                      jf::opt("disc", &Item::disc),     jf::opt("brand", &Item::brand)};
  }
};

using ItemRef = std::shared_ptr<const Item>;

struct Playlist {
  std::string id;                  // "f" or "p" and 12 hexadecimal digits
  std::string name;                // the folder label, or the M3U file's name without extension
  std::string kind;                // "folder" or "m3u"
  std::vector<std::string> items;  // ids of music items, in playlist order

  static constexpr auto fields() {
    return std::tuple{jf::req("id", &Playlist::id), jf::req("name", &Playlist::name), jf::req("kind", &Playlist::kind),
                      jf::req("items", &Playlist::items)};
  }
};

// One line of /api/playlists.
struct PlaylistInfo {
  std::string id;
  std::string name;
  std::string kind;
  int count = 0;

  static constexpr auto fields() {
    return std::tuple{jf::req("id", &PlaylistInfo::id), jf::req("name", &PlaylistInfo::name),
                      jf::req("kind", &PlaylistInfo::kind), jf::req("count", &PlaylistInfo::count)};
  }
};

// The view's "library" member.
struct LibraryCounts {
  int karaoke = 0;
  int music = 0;
  int playlists = 0;

  static constexpr auto fields() {
    return std::tuple{jf::req("karaoke", &LibraryCounts::karaoke), jf::req("music", &LibraryCounts::music),
                      jf::req("playlists", &LibraryCounts::playlists)};
  }
};

}  // namespace velmora
