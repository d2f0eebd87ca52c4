/*
 * Turns file names into catalogue items by pattern alone, without opening the files. newItem
 * reduces a path to its base name, has nameParts split that into artist and title, and for karaoke
 * gets the disc id from discOf and passes it to brandOf for the maker code. The extension and
 * folder tests serve the walks, which use them to decide what becomes an item at all. The compiled
 * patterns are the only shared state, so scan threads can name files side by side.
 */
#include "library/naming.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "base/ids.hpp"
#include "base/strings.hpp"
#include "library/folders.hpp"

namespace velmora {

namespace {

// Compiled once, on first use, and shared by every scan thread (RE2 is safe
// for concurrent matching).
const RE2& discRe() {
  // Needs at least two digits after the letters: "SC8125-03" and "sc 8125" match, "U2" doesn't.
  static const RE2 re(R"(^(?i)[a-z]{1,5}[ _-]?\d{2,6}[a-z]?([ _-]?[a-z]?\d{1,3})?[a-z]?$)", RE2::Quiet);
  return re;
}
const RE2& trackRe() {
  // At most three digits, so a title such as "1999" is kept.
  static const RE2 re(R"(^\d{1,3}[.)]?$)", RE2::Quiet);
  return re;
}
const RE2& bracketTagRe() {
  // Takes the whole bracket and the blanks before it when a listed word is inside: "Song (Karaoke
  // Version)" becomes "Song", while "Song (Live)" stays.
  static const RE2 re(
      R"((?i)\s*[\(\[][^\)\]]*(karaoke|lyrics|instrumental|official|youtube|\b\d{3,4}p\b|\bhd\b|\b4k\b|audio|video|backing track|no vocals|sing ?along)[^\)\]]*[\)\]])",
      RE2::Quiet);
  return re;
}
const RE2& junkTitleRe() {
  static const RE2 re(
      R"((?i)^(youtube|karaoke|karaoke version|karaoke video|lyrics|with lyrics|lyric video|instrumental|hd|official video|official audio|backing track|sing ?along)$|^karaoke (version )?(by|from|with) |^(by|from) .*karaoke|\bkaraoke (channel|songs?)$)",
      RE2::Quiet);
  return re;
}
const RE2& makerLettersRe() {
  static const RE2 re(R"(^[A-Za-z]+)", RE2::Quiet);
  return re;
}
const RE2& karaokeVersionRe() {
  static const RE2 re(R"((?i)karaoke version)", RE2::Quiet);
  return re;
}

bool matches(const RE2& re, std::string_view s) { return RE2::PartialMatch(re2::StringPiece(s), re); }

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The pieces are views into s, which must stay alive and unchanged while they are used. Text
// without sep comes back as one piece; an empty sep would never end the loop.
std::vector<std::string_view> splitOn(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  for (;;) {
    size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + sep.size());
  }
}

std::string_view trimView(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string shortID(std::string_view prefix, std::string_view text) {
  return std::string(prefix) + sha1Hex(lower(text)).substr(0, 12);
}

bool junkDir(std::string_view name) {
  static constexpr std::array<std::string_view, 6> junk = {
      ".trashes", "__macosx", ".fseventsd", "$recycle.bin", ".spotlight-v100", "system volume information"};
  std::string l = lower(name);
  if (std::find(junk.begin(), junk.end(), l) != junk.end()) return true;
  return name.size() > 1 && name.front() == '.';
}

bool skippedFile(std::string_view name) { return startsWith(name, ".") || startsWith(name, "~$"); }

std::string extOf(std::string_view name) {
  // The folder part goes first, so a dot in a folder name isn't taken for an extension.
  std::string_view base = fileNameOf(name);
  size_t dot = base.find_last_of('.');
  return dot == std::string_view::npos ? std::string() : lower(base.substr(dot));
}

std::string_view stemOf(std::string_view name) {
  size_t dot = name.find_last_of('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool isAudioExt(std::string_view ext) {
  static constexpr std::array<std::string_view, 10> audio = {".mp3",  ".m4a", ".aac", ".ogg",  ".wav",
                                                             ".flac", ".wma", ".aif", ".aiff", ".opus"};
  return std::find(audio.begin(), audio.end(), ext) != audio.end();
}

bool isVideoExt(std::string_view ext) {
  static constexpr std::array<std::string_view, 9> video = {".mp4", ".mkv", ".webm", ".mov", ".m4v",
                                                            ".avi", ".mpg", ".mpeg", ".wmv"};
  return std::find(video.begin(), video.end(), ext) != video.end();
}

// For example "SC8125-03 - Abc - Some_Song (Karaoke)" loses its underscore and bracket, splits
// into three parts, drops the disc id, and gives artist "Abc" and title "Some Song".
NameParts nameParts(std::string_view name) {
  std::string s(name);
  // Done before the split, so that "Abc_-_Song" also has the " - " separator.
  std::replace(s.begin(), s.end(), '_', ' ');
  // Only a bracket can start a tag; most names have none.
  if (s.find_first_of("([") != std::string::npos) RE2::GlobalReplace(&s, bracketTagRe(), "");
  replaceAll(s, " \u2013 ", " - ");
  replaceAll(s, " \u2014 ", " - ");
  replaceAll(s, " | ", " - ");

  std::vector<std::string_view> kept;
  for (std::string_view part : splitOn(s, " - ")) {
    part = trimView(part);
    if (part.empty() || matches(discRe(), part) || matches(trackRe(), part) || matches(junkTitleRe(), part)) continue;
    kept.push_back(part);
  }
  NameParts out;
  if (kept.empty()) {
    // When every part was dropped the whole name is the title, so a file called "07" still shows
    // as "07".
    out.title = std::string(trimView(s));
  } else if (kept.size() == 1) {
    out.title = std::string(kept[0]);
  } else {
    out.artist = std::string(kept[0]);
    // Only the first part is the artist; "A - B - C" gives the title "B - C".
    for (size_t i = 1; i < kept.size(); ++i) {
      if (i > 1) out.title += " - ";
      out.title += kept[i];
    }
  }
  return out;
}

std::string discOf(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '_', ' ');
  for (std::string_view part : splitOn(s, " - ")) {
    part = trimView(part);
    if (matches(discRe(), part)) return upper(part);
  }
  return {};
}

// A disc id decides alone; the name is looked at only when there is none.
std::string brandOf(std::string_view disc, std::string_view name) {
  if (!disc.empty()) {
    re2::StringPiece in(disc), letters;
    if (!makerLettersRe().Match(in, 0, in.size(), RE2::UNANCHORED, &letters, 1)) return {};
    return upper(std::string_view(letters.data(), letters.size()));
  }
  if (matches(karaokeVersionRe(), name)) return "KV";
  return {};
}

Item newItem(std::string_view prefix, std::string_view kind, std::string path, std::string cdg, int64_t size,
             std::string folder) {
  Item it;
  // A view into path, so path may be moved away only after the last use of name.
  std::string_view name = stemOf(fileNameOf(path));
  auto [artist, title] = nameParts(name);
  it.id = shortID(prefix, path);
  it.kind = std::string(kind);
  if (prefix == "k") {
    it.disc = discOf(name);
    it.brand = brandOf(it.disc, name);
  }
  // Scan sorts karaoke by this key. It has to be built before artist and title are moved out
  // below.
  it.key = lower(artist) + ' ' + lower(title) + ' ' + lower(name);
  it.artist = std::move(artist);
  it.title = std::move(title);
  it.folder = std::move(folder);
  it.size = size;
  it.path = std::move(path);
  it.cdg = std::move(cdg);
  return it;
}

}  // namespace velmora
