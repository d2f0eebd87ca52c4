#pragma once
// The clip store: the folder "clips" in the data folder, one file per clip
// named by its id, beside it an optional id + ".type" with the sound's MIME
// type. Pads and intros keep clip ids; clips are never deleted, so a pad that
// gets a new sound leaves the old one where it was.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace velmora {

// The most a clip may hold: 40 MiB. A longer sound is refused whole rather
// than kept cut short.
inline constexpr size_t maxClipBytes = 41'943'040;
inline constexpr std::string_view clipTooLargeText = "that sound is larger than 40 MB - pick a shorter clip";
inline constexpr std::string_view clipEmptyText = "that sound is empty - pick another file";

// The clip's file in the folder, or "" for an id that is empty or holds "/",
// "\" or "." (an id from outside never names a file elsewhere).
std::string clipPath(const std::string& clipsDir, std::string_view id);

struct SoundType {
  std::string mime;  // never empty: "audio/mpeg" when the extension says nothing
  bool sound = false;
};
// Whether a file name is a sound: one of the library's audio extensions, or
// an extension whose type is audio/…
SoundType soundType(std::string_view fileName);

// A body handed over piece by piece: the stream calls the sink with each
// piece and answers false when it broke off before its end (or the sink said
// stop).
using ByteSink = std::function<bool(const char* data, size_t n)>;
using ByteStream = std::function<bool(const ByteSink& sink)>;

struct ClipFailure {
  enum Kind { empty, tooLarge, cutShort, storage } kind;
  std::string text;
};

// Stores the stream as a new clip "c" + 12 hex digits: written to id + ".tmp",
// renamed to id once whole, then the ".type" file. A stream longer than
// maxClipBytes, an empty one or one that breaks off leaves no file at all; a storage failure
// leaves no file under the final name.
std::expected<std::string, ClipFailure> saveClip(const std::string& clipsDir, const ByteStream& body,
                                                 const std::string& mime);

// GET /clip/<id>: the clip with its type, an hour's caching, ranges and
// conditional requests; 404 for an invalid id or a missing file.
void serveClip(const std::string& clipsDir, const httplib::Request& req, httplib::Response& res);

}  // namespace velmora
