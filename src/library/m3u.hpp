#pragma once
// M3U playlists as the host's players write them: one entry a line, comments
// after "#", Windows separators, paths relative to the playlist's folder.
#include <string>
#include <vector>

namespace velmora {

// Lines longer than this end the reading; the entries before them count.
inline constexpr size_t m3uMaxLine = 1 << 20;
// A playlist file is read only up to this many entries.
inline constexpr size_t m3uMaxEntries = 100'000;

// The playlist's entries as paths (relative ones joined to the playlist's
// folder), in file order; none when the file cannot be opened.
std::vector<std::string> m3uPaths(const std::string& path);

}  // namespace velmora
