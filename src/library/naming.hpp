#pragma once
// How a file becomes a library item: its kind by extension, its id from its
// path, and artist, title, disc id and maker code from its name.
#include <string>
#include <string_view>

#include "library/item.hpp"

namespace velmora {

struct NameParts {
  std::string artist;
  std::string title;
  bool operator==(const NameParts&) const = default;
};

// The prefix letter and the first 12 hexadecimal digits of the SHA-1 of the
// lower-cased text, so the same path keeps its id across scans.
std::string shortID(std::string_view prefix, std::string_view text);

// Folders the walks never enter (recycle bins, macOS and Windows system
// folders, hidden folders); the configured root is never asked.
bool junkDir(std::string_view name);
// Hidden files and Office lock files.
bool skippedFile(std::string_view name);

// The lower-cased extension of a name or path with its dot: ".mp3"; "" when none.
std::string extOf(std::string_view name);
// A name without its extension.
std::string_view stemOf(std::string_view name);
bool isAudioExt(std::string_view ext);
bool isVideoExt(std::string_view ext);

NameParts nameParts(std::string_view name);
// The disc id found in a base name, upper-cased, or "".
std::string discOf(std::string_view name);
// The maker code: the letters of the disc id, or "KV" for a name that says
// karaoke version, or "".
std::string brandOf(std::string_view disc, std::string_view name);

// prefix "k" for karaoke (with disc and maker code), "m" for music.
Item newItem(std::string_view prefix, std::string_view kind, std::string path, std::string cdg, int64_t size,
             std::string folder);

}  // namespace velmora
