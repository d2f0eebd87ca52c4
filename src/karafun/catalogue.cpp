/*
 * Turns KaraFun's web answers into session addresses, song records and durations. Each request
 * first reduces the remote code to its digits and builds its address from them. Answers are read
 * leniently: several key names are tried, and entries that do not make a usable song are dropped
 * one by one instead of failing the whole list. A fresh session address falls back on the full
 * session page, and durations go through a cache that concurrent requests share.
 */
#include "karafun/catalogue.hpp"

#include <re2/re2.h>

#include <cmath>
#include <initializer_list>

#include <fmt/format.h>

#include "base/strings.hpp"

namespace velmora {

namespace {

// The value of the first key present with a value other than null (key names
// matched as every reader here matches them); null when none is.
const Json* firstOf(const Json& obj, std::initializer_list<std::string_view> keys) {
  if (!obj.is_object()) return nullptr;
  for (auto key : keys)
    if (const Json* v = jf::member(obj, key); v && !v->is_null()) return v;
  return nullptr;
}

const Json& orNull(const Json* v) {
  // Static, so the reference handed out for a missing value stays valid after the return.
  static const Json null;
  return v ? *v : null;
}

bool allDigits(std::string_view s) { return !s.empty() && digitsOf(s).size() == s.size(); }

bool isCatalogueType(const Json& type) {
  if (type.is_number()) return type.get<double>() == 1;
  return type.is_string() &&
         (type.get_ref<const std::string&>() == "CATALOG" || type.get_ref<const std::string&>() == "1");
}

std::string sessionPage(const KfSite& site, const std::string& code) { return site.base + code + "/"; }

}  // namespace

std::string kfEscape(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Read as unsigned so that the shift below gives an index from 0 to 15. The two UTF-8 bytes of
  // "é", C3 and A9, become "%C3%A9"; as negative chars they would index outside the table.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string anyStr(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  // Asked before the signed case, because the JSON library also reports unsigned numbers as
  // integers, and a very large one would turn negative there.
  if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number_float()) {
    double t = std::trunc(v.get<double>());
    // Truncating -0.4 gives negative zero, which would print as "-0"; the comparison catches it
    // and gives "0".
    return t == 0 ? "0" : fmt::format("{:.0f}", t);
  }
  if (v.is_object()) {
    for (auto key : {"name", "title"})
      if (const Json* m = jf::member(v, key); m && m->is_string()) return m->get<std::string>();
  }
  return {};
}

std::optional<KfSong> kfNorm(const Json& result) {
  if (!result.is_object()) return std::nullopt;
  const Json* id = firstOf(result, {"id", "songId", "song_id", "kfId"});
  if (!id) return std::nullopt;
  if (id->is_object()) {
    // An entry of some other kind (a community song, a quiz) is not a
    // catalogue song and cannot be queued by number.
    if (const Json* type = jf::member(*id, "type"); type && !isCatalogueType(*type)) return std::nullopt;
    // This may leave a null pointer when the object has no id of its own; orNull then makes it an
    // empty text, which the digits check refuses.
    id = jf::member(*id, "id");
  }
  KfSong s;
  s.id = anyStr(orNull(id));
  // The check runs on the text, so a number such as -5 is refused for its sign, while 123.7 has
  // already become "123" and passes.
  if (!allDigits(s.id)) return std::nullopt;
  s.title = trim(anyStr(orNull(firstOf(result, {"title", "name", "songTitle"}))));
  s.artist = trim(anyStr(orNull(firstOf(result, {"artist", "artistName", "artist_name"}))));
  s.year = anyStr(orNull(jf::member(result, "year")));
  if (const Json* dur = firstOf(result, {"duration", "length"}); dur && dur->is_number()) s.dur = dur->get<double>();
  if (s.title.empty()) return std::nullopt;
  return s;
}

Result<KfSessionInfo> kfSession(const KfSite& site, const std::string& code) {
  std::string digits = digitsOf(code);
  if (digits.empty()) return fail("no KaraFun remote code in Settings");
  auto page = site.web.get(sessionPage(site, digits));
  if (!page) return fail(fmt::format("can't reach KaraFun's web site ({})", page.error().text));
  static const RE2 kcsUrl(R"re("kcs_url"\s*:\s*"([^"]+)")re", RE2::Quiet);
  static const RE2 hash(R"re("hash"\s*:\s*"([0-9a-f]+)")re", RE2::Quiet);
  KfSessionInfo info;
  std::string escaped;
  // A page without this address is taken as a code that is not live. The hash further down is
  // optional, so its match result is ignored and the field simply stays empty.
  if (!RE2::PartialMatch(*page, kcsUrl, &escaped))
    return fail("that remote code isn't live - is Remote control on in KaraFun, and is the code right?");
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\' && i + 1 < escaped.size() && escaped[i + 1] == '/') continue;
    info.kcsUrl += escaped[i];
  }
  RE2::PartialMatch(*page, hash, &info.hash);
  return info;
}

Result<std::string> kfFresh(const KfSite& site, const std::string& code, const std::string& hash) {
  std::string digits = digitsOf(code);
  if (!digits.empty() && !hash.empty()) {
    // Any failure here falls back on the session page.
    if (auto body = site.web.get(sessionPage(site, digits) + "?type=session_info&hash=" + kfEscape(hash))) {
      if (auto j = parseJson(*body); j && j->is_object())
        if (const Json* url = jf::member(*j, "kcs_url");
            url && url->is_string() && !url->get_ref<const std::string&>().empty())
          return url->get<std::string>();
    }
  }
  auto info = kfSession(site, code);
  if (!info) return std::unexpected(info.error());
  return std::move(info->kcsUrl);
}

Result<std::vector<KfSong>> kfSearch(const KfSite& site, const std::string& code, const std::string& query,
                                     long long offset) {
  std::string digits = digitsOf(code);
  if (digits.empty()) return fail("put KaraFun's remote code in Settings to search KaraFun");
  auto body = site.web.get(
      fmt::format("{}?type=song_list&filter=sc_{}&offset={}", sessionPage(site, digits), kfEscape(query), offset));
  if (!body) return fail(fmt::format("KaraFun search didn't answer ({})", body.error().text));
  auto j = parseJson(*body);
  if (!j) return fail("KaraFun search answered with something unexpected - is the remote code right?");
  // Points into the parsed answer, which therefore has to stay alive until the loop below is done.
  const Json* results = nullptr;
  if (j->is_array()) {
    results = &*j;
  } else if (j->is_object()) {
    for (auto key : {"songs", "results", "items", "data"}) {
      if (const Json* v = jf::member(*j, key); v && v->is_array()) {
        results = v;
        break;
      }
    }
  }
  std::vector<KfSong> songs;
  // Valid JSON without a list under these keys counts as no hits, not as an error.
  if (!results) return songs;
  for (const auto& r : *results)
    if (auto s = kfNorm(r)) songs.push_back(std::move(*s));
  return songs;
}

std::map<std::string, double> KfDurations::ask(const KfSite& site, const std::string& code,
                                               const std::vector<std::string>& ids) {
  std::string digits = digitsOf(code);
  std::map<std::string, double> answer;
  std::vector<std::string> fetch;
  {
    // Looking up and claiming ids happen under one lock, so two requests cannot both claim the
    // same id. An id listed twice is fetched once, since its first occurrence is already in
    // asking_. An id claimed by another request is left out of this answer, so the caller has to
    // cope with missing entries.
    MutexLock lock(mu_);
    for (const auto& id : ids) {
      if (auto it = known_.find(id); it != known_.end()) {
        answer[id] = it->second;
      } else if (!digits.empty() && allDigits(id) && !asking_.contains(id)) {
        asking_.insert(id);
        fetch.push_back(id);
      }
    }
  }
  if (fetch.empty()) return answer;
  auto body = site.web.postForm(sessionPage(site, digits) + "?type=queueData",
                                {{"songIds", join(fetch, ",")}, {"quizIds", ""}, {"communityIds", ""}});
  Result<Json> list = body ? parseJson(*body) : std::unexpected(body.error());
  MutexLock lock(mu_);
  // The claims are released before the answer is checked. If the early return came first, a failed
  // request would leave its ids claimed, and later calls would skip them.
  for (const auto& id : fetch) asking_.erase(id);
  if (!list || !list->is_array()) return answer;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    std::string id = anyStr(orNull(jf::member(entry, "songId")));
    if (id.empty()) continue;
    const Json* dur = jf::member(entry, "duration");
    // A missing or non-numeric duration is stored as 0 and from then on answered from the cache.
    // An id that the answer leaves out is not stored, so a later call asks for it again.
    double seconds = dur && dur->is_number() ? dur->get<double>() : 0;
    known_[id] = seconds;
    answer[id] = seconds;
  }
  return answer;
}

}  // namespace velmora
