/*
 * Turns a size, a modification time and a reader into an HTTP answer, after settling whether the
 * client needs the content at all and which bytes of it. answerOpenFile wraps an open file as such
 * a source and passes it to answerFile, which sets the validators, tries the 304 conditions, then
 * the range, and only then installs the reader. The chosen range reaches the HTTP library through
 * the request itself, whose own list is emptied at the start and refilled only for a 206. Dates
 * are handled in whole seconds of UTC, so a Last-Modified value that comes back unchanged counts
 * as not modified.
 */
#include "shell/file_answer.hpp"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "platform/local_time.hpp"
#include "shell/http_server.hpp"

namespace velmora {

namespace {

// English whatever the locale, as HTTP dates require; httpDate indexes by tm_wday, where 0 is
// Sunday, and tm_mon, where 0 is January.
constexpr std::array<const char*, 7> dayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Month names match in either case. Second 60 is let through for leap seconds and rolls over into
// the next minute.
std::optional<std::time_t> utcTime(int year, const char* month, int day, int h, int m, int s) {
  auto at = std::find_if(monthNames.begin(), monthNames.end(), [&](const char* n) { return iequals(n, month); });
  if (at == monthNames.end() || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 60) return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(unsigned(at - monthNames.begin()) + 1),
                                  std::chrono::day(unsigned(day))};
  // Refuses days the month does not have, such as 31 Feb, or 29 Feb outside a leap year.
  if (!ymd.ok()) return std::nullopt;
  auto t = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(m) + std::chrono::seconds(s);
  return std::chrono::system_clock::to_time_t(t);
}

// Both ends count, so 0 to 0 is one byte and a whole file of 100 bytes is 0 to 99.
struct Span {
  uint64_t first = 0, last = 0;  // inclusive
};

// Leads to the whole content, a 206 or a 416, in that order; out is meaningful only with
// satisfiable.
enum class RangeAsk { none, satisfiable, unsatisfiable };

// Reads "bytes=a-b, c-, -n" and reduces the satisfiable ranges to the one
// range that covers them all: browsers ask for one range, and a single part
// keeps the answer's length plain. Syntax that is not understood means the
// whole file, as the Range header may always be ignored.
RangeAsk parseRanges(std::string_view header, uint64_t size, Span& out) {
  std::string text = trim(header);
  if (!startsWith(text, "bytes=")) return RangeAsk::none;
  bool any = false;
  for (const std::string& piece : split(std::string_view(text).substr(6), ',')) {
    std::string spec = trim(piece);
    if (spec.empty()) continue;
    size_t dash = spec.find('-');
    if (dash == std::string::npos) return RangeAsk::none;
    std::string a = trim(std::string_view(spec).substr(0, dash)), b = trim(std::string_view(spec).substr(dash + 1));
    // The whole text must be digits: a sign, trailing characters or a value beyond 64 bits fail,
    // and the header is then ignored.
    auto number = [](const std::string& s, uint64_t& v) {
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      return !s.empty() && ec == std::errc() && p == s.data() + s.size();
    };
    Span r;
    if (a.empty()) {
      uint64_t n = 0;
      if (!number(b, n)) return RangeAsk::none;
      // Asks for no bytes, so it adds nothing; skipping it here also keeps size - 1 below from
      // wrapping round at size 0.
      if (n == 0 || size == 0) continue;
      // The last n bytes: "-500" of 2000 gives 1500 to 1999, and of 200 the whole file, 0 to 199.
      r = {size - std::min(n, size), size - 1};
    } else {
      if (!number(a, r.first)) return RangeAsk::none;
      if (b.empty()) {
        r.last = size ? size - 1 : 0;
      } else {
        if (!number(b, r.last) || r.last < r.first) return RangeAsk::none;
        r.last = std::min(r.last, size ? size - 1 : 0);
      }
      // A start past the end drops only this range; the others may still be satisfiable. With size
      // 0 every start is dropped.
      if (r.first >= size) continue;
    }
    // Gaps are sent too: "0-99, 200-299" becomes 0 to 299.
    out = any ? Span{std::min(out.first, r.first), std::max(out.last, r.last)} : r;
    any = true;
  }
  return any ? RangeAsk::satisfiable : RangeAsk::unsatisfiable;
}

// One entity tag of a list matches ours; weak comparison ignores "W/".
bool tagListMatches(std::string_view list, const std::string& etag, bool weak) {
  if (trim(list) == "*") return true;
  for (const std::string& piece : split(list, ',')) {
    std::string tag = trim(piece);
    if (weak && startsWith(tag, "W/")) tag.erase(0, 2);
    if (tag == etag) return true;
  }
  return false;
}

// The HTTP library applies whatever ranges the request carries to the answer;
// they are replaced by the one range decided here (or none).
void setRanges(const httplib::Request& req, std::optional<Span> span) {
  auto& ranges = const_cast<httplib::Request&>(req).ranges;
  ranges.clear();
  if (span) ranges.emplace_back(ssize_t(span->first), ssize_t(span->last));
}

}  // namespace

std::string httpDate(std::time_t t) {
  std::tm tm = platform::utcParts(t);
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", dayNames.at(size_t(tm.tm_wday)), tm.tm_mday,
                     monthNames.at(size_t(tm.tm_mon)), tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Each form must match to its last character: used stays 0 unless the scan gets through the
// closing text, and trailing characters make it differ from the length. The weekday is skipped
// without being checked against the date.
std::optional<std::time_t> parseHttpDate(std::string_view text) {
  std::string s = trim(text);
  char month[4] = {};
  int day = 0, year = 0, h = 0, m = 0, sec = 0, used = 0;
  // IMF-fixdate, then the obsolete RFC 850 and asctime forms.
  if (std::sscanf(s.c_str(), "%*3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", &day, month, &year, &h, &m, &sec,
                  &used) == 6 &&
      size_t(used) == s.size())
    return utcTime(year, month, day, h, m, sec);
  if (std::sscanf(s.c_str(), "%*[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d GMT%n", &day, month, &year, &h, &m, &sec,
                  &used) == 6 &&
      size_t(used) == s.size())
    return utcTime(year < 70 ? 2000 + year : 1900 + year, month, day, h, m, sec);
  if (std::sscanf(s.c_str(), "%*3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", month, &day, &h, &m, &sec, &year, &used) ==
          6 &&
      size_t(used) == s.size())
    return utcTime(year, month, day, h, m, sec);
  return std::nullopt;
}

std::string contentTypeFor(std::string_view ext) {
  static const std::array<std::pair<std::string_view, const char*>, 24> types = {{
      {".mp3", "audio/mpeg"},
      {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},
      {".ogg", "audio/ogg"},
      {".opus", "audio/ogg"},
      {".wav", "audio/wav"},
      {".flac", "audio/flac"},
      {".mp4", "video/mp4"},
      {".m4v", "video/mp4"},
      {".webm", "video/webm"},
      {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"},
      {".cdg", "application/octet-stream"},
      // The media table stops there; these are what a web server sends for the rest.
      {".wma", "audio/x-ms-wma"},
      {".aif", "audio/aiff"},
      {".aiff", "audio/aiff"},
      {".avi", "video/x-msvideo"},
      {".mpg", "video/mpeg"},
      {".mpeg", "video/mpeg"},
      {".wmv", "video/x-ms-wmv"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
  }};
  // The comparison is exact, so ext must come with its dot and in lower case. An unknown type
  // comes back empty, which answerFile sends as application/octet-stream.
  for (const auto& [e, type] : types)
    if (e == ext) return type;
  return {};
}

void answerFile(const httplib::Request& req, httplib::Response& res, FileAnswer answer) {
  using namespace std::chrono;
  std::time_t modified = system_clock::to_time_t(answer.modified);
  auto nanos = duration_cast<nanoseconds>(answer.modified.time_since_epoch()).count();
  // Changes with the size or the modification time, the latter in nanoseconds, so two writes
  // within one second can still be told apart where Last-Modified cannot.
  std::string etag = fmt::format("\"{:x}-{:x}\"", answer.size, uint64_t(nanos));
  res.set_header("Accept-Ranges", "bytes");
  res.set_header("Last-Modified", httpDate(modified));
  res.set_header("ETag", etag);
  // Done before any return, so that the 304, 416 and empty answers are not cut by ranges as well.
  setRanges(req, std::nullopt);

  bool readOnly = req.method == "GET" || req.method == "HEAD";
  bool notModified = false;
  // If-None-Match takes precedence: when it is present, the date is not looked at even if no tag
  // matches.
  if (readOnly && req.has_header("If-None-Match")) {
    notModified = tagListMatches(req.get_header_value("If-None-Match"), etag, true);
  } else if (readOnly && req.has_header("If-Modified-Since")) {
    auto since = parseHttpDate(req.get_header_value("If-Modified-Since"));
    notModified = since && modified <= *since;
  }
  if (notModified) {
    res.status = 304;
    return;
  }

  Span span;
  RangeAsk ask =
      req.has_header(rangeHeader) ? parseRanges(req.get_header_value(rangeHeader), answer.size, span) : RangeAsk::none;
  if (ask != RangeAsk::none && req.has_header("If-Range")) {
    // A range of a file that changed since the client's copy would mix two
    // versions: only a matching strong tag or date keeps the range.
    std::string ifRange = trim(req.get_header_value("If-Range"));
    // A weak tag never equals ours, which starts with a quote, and an unreadable date equals no
    // time; both fall back to the whole file.
    bool same =
        startsWith(ifRange, "\"") || startsWith(ifRange, "W/") ? ifRange == etag : parseHttpDate(ifRange) == modified;
    if (!same) ask = RangeAsk::none;
  }
  if (ask == RangeAsk::unsatisfiable) {
    res.status = 416;
    res.set_header("Content-Range", fmt::format("bytes */{}", answer.size));
    res.set_content("requested range not satisfiable\n", "text/plain; charset=utf-8");
    return;
  }
  std::string type = answer.contentType.empty() ? "application/octet-stream" : answer.contentType;
  // Answered without the reader. No satisfiable range gets this far, since parseRanges finds none
  // in an empty file.
  if (answer.size == 0) {
    res.status = 200;
    res.set_content("", type);
    return;
  }
  if (ask == RangeAsk::satisfiable) setRanges(req, span);
  res.status = ask == RangeAsk::satisfiable ? 206 : 200;
  // The full size is given even for a 206; the library takes the part from the range set above.
  res.set_content_provider(size_t(answer.size), type, std::move(answer.read));
}

Result<platform::InputFile> openForAnswer(const std::string& path) { return platform::InputFile::open(path); }

bool answerOpenFile(const httplib::Request& req, httplib::Response& res, platform::InputFile file,
                    std::string contentType) {
  if (!file.regular()) return false;
  struct Open {
    platform::InputFile file;
    std::vector<char> buf;
  };
  FileAnswer answer;
  // Size and time are taken before the file is moved into Open below.
  answer.size = file.size();
  answer.modified = file.modified();
  answer.contentType = std::move(contentType);
  // Large reads keep a loopback transfer near the socket's own speed.
  auto open = std::make_shared<Open>(std::move(file), std::vector<char>(std::clamp<size_t>(answer.size, 1, 1 << 20)));
  answer.read = [open](size_t offset, size_t length, httplib::DataSink& sink) {
    auto n = open->file.readAt(offset, open->buf.data(), std::min(length, open->buf.size()));
    // A file that shrank since it was opened ends the answer early.
    return n && *n > 0 && sink.write(open->buf.data(), *n);
  };
  answerFile(req, res, std::move(answer));
  return true;
}

}  // namespace velmora
