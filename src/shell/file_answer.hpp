#pragma once
// File answers with byte ranges and conditional requests, for media, logos
// and anything else served from a file or from memory. The HTTP library's own
// range handling is not used: a request is normalised here to one clamped
// range (or refused with 416) before the library writes the answer.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/files.hpp"

namespace httplib {
struct Request;
struct Response;
class DataSink;
}  // namespace httplib

namespace velmora {

// Writes up to length bytes from offset to the sink; false ends the answer
// (a reader that finds nothing more to read must say so, or the answer never ends).
using ByteReader = std::function<bool(size_t offset, size_t length, httplib::DataSink& sink)>;

struct FileAnswer {
  uint64_t size = 0;
  std::chrono::system_clock::time_point modified;
  std::string contentType;  // empty: none
  ByteReader read;
};

// 200 with the whole content, 206 with one range, 304 or 416 as the request's
// Range, If-None-Match, If-Modified-Since and If-Range ask.
void answerFile(const httplib::Request& req, httplib::Response& res, FileAnswer answer);

// Opens a file to answer with, without waiting on a pipe or device put in its
// place; the error reads "open <path>: <reason>".
Result<platform::InputFile> openForAnswer(const std::string& path);
// Answers with an open file (and closes it when the answer is done); false,
// with the file closed and nothing answered, when it is not a plain file.
bool answerOpenFile(const httplib::Request& req, httplib::Response& res, platform::InputFile file,
                    std::string contentType);

// The type of a media or picture file by its lower-cased extension, "" when unknown.
std::string contentTypeFor(std::string_view ext);

// "Sun, 06 Nov 1994 08:49:37 GMT" and back (also the two older forms).
std::string httpDate(std::time_t t);
std::optional<std::time_t> parseHttpDate(std::string_view text);

}  // namespace velmora
