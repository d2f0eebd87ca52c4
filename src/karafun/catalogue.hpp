#pragma once
// What the program asks of KaraFun's web site on the pages' behalf: the
// session of a remote code, a fresh session address, catalogue searches with
// their answers normalised into kfSong records, and song durations.
//
// Each operation takes the remote code as the host typed it and uses its
// digits alone (digitsOf), so a code can never change an address's host or
// path; no digits at all is no code.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/sync.hpp"
#include "karafun/web_client.hpp"

namespace velmora {

// KaraFun's web site: the client and the base address every KaraFun address
// starts with (the option -kfweb, ending in "/").
struct KfSite {
  KfWebClient web;
  std::string base;
};

struct KfSessionInfo {
  std::string kcsUrl;
  std::string hash{};  // empty when the page had none
  static constexpr auto fields() {
    return std::tuple{jf::req("kcsUrl", &KfSessionInfo::kcsUrl), jf::opt("hash", &KfSessionInfo::hash)};
  }
};

struct KfSong {
  std::string id;      // KaraFun's song number, decimal digits
  std::string title;   // trimmed, never empty
  std::string artist;  // trimmed, may be empty
  std::string year{};
  double dur = 0;  // seconds
  static constexpr auto fields() {
    return std::tuple{jf::req("id", &KfSong::id), jf::req("title", &KfSong::title), jf::req("artist", &KfSong::artist),
                      jf::opt("year", &KfSong::year), jf::opt("dur", &KfSong::dur)};
  }
};

// The session page of a code: its session address and, when the page has
// one, its hash.
Result<KfSessionInfo> kfSession(const KfSite& site, const std::string& code);
// A fresh session address through session_info when there is a hash, and by
// the session page again when that gives none.
Result<std::string> kfFresh(const KfSite& site, const std::string& code, const std::string& hash);
// One page of KaraFun's search, in KaraFun's order and page size.
Result<std::vector<KfSong>> kfSearch(const KfSite& site, const std::string& code, const std::string& query,
                                     long long offset);

// The text of a loose value: a text, a number's integer part, an object's
// name or title; anything else is empty.
std::string anyStr(const Json& v);
// One search result as a kfSong, or nothing when it is not a catalogue song
// with a numeric id and a title.
std::optional<KfSong> kfNorm(const Json& result);

// Text as a query component: unreserved characters as they are, blanks as
// "+", every other byte as %XX.
std::string kfEscape(std::string_view text);

// Song durations in seconds, each id asked of KaraFun once per run. The lock
// is held only while the cache is read or written, never while KaraFun is
// asked; an id that one request is asking about is left to that request.
class KfDurations {
 public:
  std::map<std::string, double> ask(const KfSite& site, const std::string& code, const std::vector<std::string>& ids);

 private:
  Mutex mu_;
  std::map<std::string, double, std::less<>> known_ VELMORA_GUARDED_BY(mu_);
  std::set<std::string, std::less<>> asking_ VELMORA_GUARDED_BY(mu_);  // ids in flight
};

}  // namespace velmora
