#pragma once
// Small text helpers the standard library lacks. Letter case is folded for
// ASCII only, the way names and keys are compared throughout the show.
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

std::string trim(std::string_view s);
std::string lower(std::string_view s);
// The counterpart of lower, for maker codes and disc ids.
std::string upper(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::vector<std::string> split(std::string_view s, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);
// The last element of a slash- or backslash-separated path.
std::string baseName(std::string_view path);
// Only the characters 0 to 9 of s.
std::string digitsOf(std::string_view s);
// The length of the valid UTF-8 sequence that starts at s[i], or 0 when the
// bytes there are not one.
size_t utf8At(std::string_view s, size_t i);
// Cuts s to at most n bytes without splitting a UTF-8 sequence.
std::string cutBytes(std::string_view s, size_t n);

}  // namespace velmora
