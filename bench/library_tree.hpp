#pragma once
// Generated folder trees for the library's benchmarks: karaoke discs of CDG
// pairs, zips and videos, and a music collection with M3U playlists. The
// files are empty; only names, folders and counts matter to a scan.
#include <string>

namespace velmora::bench {

struct TreeShape {
  int pairs = 30000;  // audio + .cdg
  int zips = 15000;
  int videos = 5000;
  int karaokeFolders = 2000;
  int music = 20000;
  int musicFolders = 1000;
  int playlists = 50;
  int playlistEntries = 200;
};

// 100,000 karaoke entries (60,000 pairs, 30,000 zips, 10,000 videos) in 4,000
// folders, and no music.
inline TreeShape hundredThousandSongs() {
  return {.pairs = 60000,
          .zips = 30000,
          .videos = 10000,
          .karaokeFolders = 4000,
          .music = 0,
          .musicFolders = 0,
          .playlists = 0};
}

// Makes root/karaoke and root/music unless root already holds a tree of this
// shape (a marker file records it), so repeated runs reuse it.
void makeLibraryTree(const std::string& root, const TreeShape& shape);

}  // namespace velmora::bench
