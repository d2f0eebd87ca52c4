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

// Makes root/karaoke and root/music unless root already holds a tree of this
// shape (a marker file records it), so repeated runs reuse it.
void makeLibraryTree(const std::string& root, const TreeShape& shape);

}  // namespace velmora::bench
