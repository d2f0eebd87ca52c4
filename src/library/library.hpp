#pragma once
// The catalogue of the host's karaoke songs, music tracks and playlists. Scan
// rebuilds it from the folders and swaps it in whole; everything else only
// reads it. Nothing is saved: ids come from the paths, so a rescan or a restart
// gives the same files the same ids.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/brands.hpp"
#include "library/item.hpp"
#include "library/zip_parts.hpp"

namespace velmora {

struct MediaLimits {
  // Zip members are read into memory whole, up to this many bytes.
  size_t zipMemberCap = 400u << 20;
  // An open slower than this is reported as a sleeping drive.
  std::chrono::milliseconds slowOpen = std::chrono::seconds(2);
};

struct PlaylistPage {
  std::vector<ItemRef> items;  // the first ones that match, in playlist order
  int total = 0;               // how many match in all
};

class Library {
 public:
  explicit Library(MediaLimits limits = {});

  // Walks the karaoke and music folders, builds a new catalogue and swaps it
  // in; logs the counts and reports configured folders that are missing. The
  // walk holds no lock, so scans may overlap: the last one to finish stays.
  void Scan(const std::vector<std::string>& karaokeDirs, const std::vector<std::string>& musicDirs);

  // nullptr when the id is not in the catalogue.
  ItemRef Get(std::string_view id) const;
  // which "music" searches music, anything else karaoke; best first, at most limit.
  std::vector<ItemRef> Search(std::string_view which, std::string_view query, size_t limit) const;
  // Every karaoke item in catalogue order, called outside the lock.
  void Each(const std::function<void(const ItemRef&)>& action) const;
  // nullptr for an unknown or empty id.
  std::shared_ptr<const velmora::Playlist> Playlist(std::string_view id) const;
  PlaylistPage PlaylistItems(std::string_view id, std::string_view filter, size_t limit) const;
  std::vector<PlaylistInfo> Playlists() const;
  LibraryCounts Counts() const;

  // The CDG and audio members of zip songs, read once and kept in memory.
  ZipCache& zips() { return zips_; }
  const MediaLimits& limits() const { return limits_; }

  // Maker names, colours and logos for the search results.
  Brands brands;
  // Whether an opening-screen thumbnail exists for a karaoke id; the
  // thumbnails set it at start-up, before the servers run.
  std::function<bool(const std::string& id)> hasThumb = [](const std::string&) { return false; };

 private:
  // A key's bytes and byte pairs as bits: a key that lacks a bit of a word
  // lacks the word, so a search passes over most keys without reading them.
  struct KeyPrint {
    std::array<uint64_t, 5> bits{};  // [0] bytes, [1..4] pairs
    void add(const KeyPrint& other);
    bool covers(const KeyPrint& want) const;
  };
  static KeyPrint printOf(std::string_view text);

  struct IDHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  struct Catalogue {
    std::vector<ItemRef> karaoke;                      // sorted by key
    std::vector<ItemRef> music;                        // in walk order
    std::vector<KeyPrint> karaokePrints, musicPrints;  // of the keys, in list order
    std::unordered_map<std::string, ItemRef, IDHash, std::equal_to<>> byID;
    std::vector<std::shared_ptr<const velmora::Playlist>> playlists;  // folder playlists, then M3U
    std::vector<std::string> missing;                                 // configured folders that were not found
  };

  std::shared_ptr<const Catalogue> catalogue() const;

  MediaLimits limits_;
  ZipCache zips_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<const Catalogue> cat_;  // guarded by mu_; the catalogue itself never changes
};

}  // namespace velmora
