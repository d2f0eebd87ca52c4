// The phones' searches and requests, the host's answers and the view member.
#include "requests/requests.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "base/ids.hpp"
#include "base/strings.hpp"
#include "base/texts.hpp"
#include "requests/relay_link.hpp"
#include "shell/log.hpp"

namespace velmora {

namespace {

constexpr size_t nameChars = 24;
constexpr size_t searchHits = 60;
constexpr size_t searchItems = 50;
constexpr int waitingPerPhone = 3;
constexpr int waitingInAll = 60;
constexpr size_t keptPast = 200;  // past this many requests the list is trimmed ...
constexpr size_t keptLast = 150;  // ... to the waiting ones and the last this many
constexpr long long resendSeconds = 12 * 3600;
// The relay's phone identifiers are short; a longer one is cut rather than
// let grow the state file.
constexpr size_t phoneBytes = 64;

// Each of 3 to 5 letters a-z, chosen so that none of them sits inside an
// ordinary first name or surname, nor across the blank between the two
// (which the reading drops): "ass", "tit", "cock", "dick", "shit" and "twat"
// would refuse Cassandra, Titus, Hancock, Dickens, Yamashita and Matt Watson.
constexpr std::array<std::string_view, 13> rudeWords = {
    "bitch", "boobs", "cunt", "dildo", "fuck", "jizz", "nigga", "poof", "pussy", "skank", "slut", "spunk", "whore",
};

constexpr std::string_view noNameText = "Type your name first.";
constexpr std::string_view rudeText = "That name would go up on the TV - pick another.";
constexpr std::string_view closedText = "Requests are closed right now.";
constexpr std::string_view kfNotNowText = "That song can't be requested right now.";
constexpr std::string_view goneText = "That song isn't in the library any more - search again.";
constexpr std::string_view duplicateText = "You've already asked for that one - the KJ has it.";
constexpr std::string_view phoneFullText = "You have 3 requests waiting - give the KJ a moment.";
constexpr std::string_view allFullText = "The KJ has a lot of requests waiting - try again in a bit.";

struct IdArgs {
  std::string id;
  static constexpr auto fields() { return std::tuple{jf::opt("id", &IdArgs::id)}; }
};

// The code point of the valid UTF-8 sequence of length n at s[i].
char32_t codeAt(std::string_view s, size_t i, size_t n) {
  auto b = [&](size_t k) { return char32_t(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 1:
      return b(0);
    case 2:
      return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3:
      return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default:
      return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

bool controlChar(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Outside ASCII, what is not a letter for the rude-name reading: the Latin-1
// signs and blanks, combining marks, the blocks of punctuation, symbols,
// arrows, shapes and emoji, wide forms' signs, joiners, variation selectors
// and tags. Letters of every script are kept, so a foreign letter never
// disappears from between two Latin ones.
bool foreignNonLetter(char32_t c) {
  if (c <= 0xBF) return c != 0xAA && c != 0xB5 && c != 0xBA;
  if (c == 0xD7 || c == 0xF7) return true;
  static constexpr std::pair<char32_t, char32_t> ranges[] = {
      {0x0300, 0x036F}, {0x0483, 0x0489}, {0x2000, 0x2BFF}, {0x2E00, 0x2E7F}, {0x3000, 0x303F},   {0xFE00, 0xFE0F},
      {0xFE20, 0xFE6F}, {0xFF01, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, {0x1F000, 0x1FAFF}, {0xE0000, 0xE007F},
  };
  for (auto [lo, hi] : ranges)
    if (c >= lo && c <= hi) return true;
  return false;
}

// A member of the relay's message as text: a text as it is, a whole number in
// decimal, anything else empty.
std::string textMember(const Json& msg, const char* key) {
  if (!msg.is_object()) return "";
  auto it = msg.find(key);
  if (it == msg.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return it->dump();
  return "";
}

std::string songKey(std::string_view title, std::string_view artist) {
  return lower(trim(title)) + "|" + lower(trim(artist));
}

Json errorAnswer(std::string_view text) { return Json{{"error", text}}; }

}  // namespace

std::string cleanName(std::string_view name) {
  std::string kept;
  for (size_t i = 0; i < name.size();) {
    size_t n = utf8At(name, i);
    if (n == 0) {  // a stray byte is no character
      ++i;
      continue;
    }
    char32_t c = codeAt(name, i, n);
    if (!controlChar(c) && c != '<' && c != '>') kept.append(name.substr(i, n));
    i += n;
  }
  std::string trimmed = trim(kept);
  size_t end = 0;
  for (size_t chars = 0; end < trimmed.size() && chars < nameChars; ++chars) end += utf8At(trimmed, end);
  return trimmed.substr(0, end);
}

bool rudeName(std::string_view name) {
  std::string read;
  for (size_t i = 0; i < name.size();) {
    size_t n = utf8At(name, i);
    if (n == 0) {
      ++i;
      continue;
    }
    char32_t c = codeAt(name, i, n);
    i += n;
    if (c >= 'A' && c <= 'Z') {
      read += char(c - 'A' + 'a');
    } else if (c >= 'a' && c <= 'z') {
      read += char(c);
    } else if (c < 0x80) {
      switch (c) {
        case '!':
        case '1':
          read += 'i';
          break;
        case '$':
        case '5':
          read += 's';
          break;
        case '0':
          read += 'o';
          break;
        case '3':
          read += 'e';
          break;
        case '4':
        case '@':
          read += 'a';
          break;
        default:
          break;  // blanks, other digits, punctuation
      }
    } else if (c == 0x130) {
      read += 'i';  // the dotted capital I: its lower case is i and a dot above, a mark
    } else if (c == 0x212A) {
      read += 'k';  // the Kelvin sign: its lower case is k
    } else if (!foreignNonLetter(c)) {
      // The lower case of any other letter lies outside a-z, where no listed
      // word does: one stand-in keeps it between its neighbours.
      read += '\x01';
    }
  }
  return std::ranges::any_of(rudeWords, [&](std::string_view w) { return read.find(w) != std::string::npos; });
}

std::string statusWords(std::string_view status) {
  if (status == "approved") return "You're in the rotation";
  if (status == "declined") return "The KJ couldn't take this one tonight";
  return "Waiting for the KJ";
}

Requests::Requests(Store& store, Engine& engine, const Library& lib, KfFind kfFind)
    : store_(store), engine_(engine), lib_(lib), kfFind_(std::move(kfFind)) {}

Json Requests::phoneSearch(const std::string& query) {
  std::string q = trim(query);
  std::vector<Json> items;
  std::set<std::string, std::less<>> seen;
  for (const auto& hit : lib_.Search("karaoke", q, searchHits)) {
    if (!seen.insert(songKey(hit->title, hit->artist)).second) continue;
    items.push_back(Json{{"src", "file"}, {"id", hit->id}, {"title", hit->title}, {"artist", hit->artist}});
  }
  std::string code = digitsOf(store_.Settings().kfCode);
  if (!code.empty() && kfFind_) {
    // KaraFun's failure leaves the library's songs, which are the answer then.
    if (auto songs = kfFind_(code, q))
      for (const auto& s : *songs) {
        if (!seen.insert(songKey(s.title, s.artist)).second) continue;
        items.push_back(Json{{"src", "kf"}, {"kfId", s.kfId}, {"title", s.title}, {"artist", s.artist}});
      }
  }
  std::ranges::stable_sort(items, std::less<>{},
                           [](const Json& it) { return lower(it["title"].get_ref<const std::string&>()); });
  if (items.size() > searchItems) items.resize(searchItems);
  return Json{{"items", std::move(items)}};
}

Json Requests::phoneRequest(const std::string& name, const std::string& phone, const std::string& src,
                            const std::string& libId, const std::string& kfId, const std::string& title,
                            const std::string& artist) {
  std::string clean = cleanName(name);
  if (clean.empty()) return errorAnswer(noNameText);
  if (rudeName(clean)) return errorAnswer(rudeText);
  Settings settings = store_.Settings();
  if (!settings.reqOn) return errorAnswer(closedText);

  Request r;
  r.id = newID();
  r.name = clean;
  r.phone = cutBytes(phone, phoneBytes);
  if (src == "kf") {
    // A KaraFun song number is digits; the title and artist are the phone's
    // and go into the show, so they are held to the show's text limit.
    std::string t = trim(title), a = trim(artist);
    bool number = !kfId.empty() && digitsOf(kfId) == kfId;
    if (!number || digitsOf(settings.kfCode).empty() || t.empty() || !checkLength("title", t) ||
        !checkLength("artist", a))
      return errorAnswer(kfNotNowText);
    r.song = Song{.src = "kf", .kfId = kfId, .title = t, .artist = a};
  } else {
    ItemRef item = libId.empty() ? nullptr : lib_.Get(libId);
    if (!item) return errorAnswer(goneText);
    r.song = Song{.src = "file", .libId = item->id, .title = item->title, .artist = item->artist};
  }
  r.at = unixNow();
  r.status = "waiting";

  auto added = store_.UpdateQuiet([&](State& st) -> Result<> {
    int fromPhone = 0, all = 0;
    for (const auto& q : st.requests) {
      if (q.status != "waiting") continue;
      if (!r.phone.empty() && q.phone == r.phone) ++fromPhone;
      ++all;
      if (iequals(q.name, r.name) && q.song.title == r.song.title) return fail(std::string(duplicateText));
    }
    if (fromPhone >= waitingPerPhone) return fail(std::string(phoneFullText));
    if (all >= waitingInAll) return fail(std::string(allFullText));
    st.requests.push_back(r);
    if (st.requests.size() > keptPast) {
      std::vector<Request> kept;
      size_t lastFrom = st.requests.size() - keptLast;
      for (size_t i = 0; i < st.requests.size(); ++i)
        if (i >= lastFrom || st.requests[i].status == "waiting") kept.push_back(std::move(st.requests[i]));
      st.requests = std::move(kept);
    }
    return {};
  });
  if (!added) return errorAnswer(added.error().text);
  logf("requests: {} asked for {}{}", r.name, r.song.title, r.song.src == "kf" ? " (KaraFun)" : "");
  engine_.say("Request: {} - {}", r.name, r.song.title);
  engine_.push();
  return Json{{"ok", true}, {"rid", r.id}};
}

Json Requests::phoneMessage(const Json& msg) {
  Json item = msg.is_object() && msg.contains("item") ? msg["item"] : Json::object();
  return phoneRequest(textMember(msg, "name"), textMember(msg, "phone"), textMember(item, "src"),
                      textMember(item, "id"), textMember(item, "kfId"), textMember(item, "title"),
                      textMember(item, "artist"));
}

void Requests::sendStatus(const Request& r, const std::string& words) {
  if (send) send(Json{{"t", "status"}, {"rid", r.id}, {"s", r.status}, {"text", words}});
}

void Requests::resendStatuses() {
  State st = store_.Snapshot();
  long long since = unixNow() - resendSeconds;
  for (const auto& r : st.requests)
    if (r.status != "waiting" && r.at > since) sendStatus(r, statusWords(r.status));
}

Result<std::string> Requests::addRequested(const Request& r) {
  std::string place;
  auto added = store_.Update([&](State& st) -> Result<> {
    Venue& v = activeVenue(st);
    std::string name = trim(r.name);
    auto it = std::ranges::find_if(v.singers, [&](const Singer& s) { return iequals(trim(s.name), name); });
    if (it == v.singers.end()) {
      v.singers.push_back(Singer{.id = newID(), .name = r.name, .turns = 0, .songs = {}, .intro = introOf(v, r.name)});
      it = v.singers.end() - 1;
    }
    Song song = r.song;
    song.id = newID();
    song.played = false;
    it->songs.push_back(std::move(song));
    place = fmt::format("#{} in line", it - v.singers.begin() + 1);
    return {};
  });
  if (!added) return std::unexpected(added.error());
  return place;
}

Result<> Requests::answer(const std::string& id, bool approve) {
  Request r;
  auto taken = store_.Update([&](State& st) -> Result<> {
    auto it = std::ranges::find_if(st.requests, [&](const Request& q) { return q.id == id; });
    if (it == st.requests.end()) return fail("no such request");
    if (it->status != "waiting") return fail("already answered");
    it->status = approve ? "approved" : "declined";
    r = *it;
    return {};
  });
  if (!taken) return taken;
  std::string words;
  if (approve) {
    auto place = addRequested(r);
    if (!place) {
      // The approval could not be carried out: the request waits again.
      (void)store_.Update([&](State& st) -> Result<> {
        for (auto& q : st.requests)
          if (q.id == r.id) q.status = "waiting";
        return {};
      });
      return std::unexpected(place.error());
    }
    logf("requests: {} - {} added to the rotation", r.name, r.song.title);
    words = "You're in the rotation - " + *place;
  } else {
    logf("requests: {} - {} declined", r.name, r.song.title);
    words = statusWords(r.status);
  }
  sendStatus(r, words);
  return {};
}

Result<> Requests::clear() {
  return store_.Update([](State& st) -> Result<> {
    std::erase_if(st.requests, [](const Request& q) { return q.status != "waiting"; });
    return {};
  });
}

Result<> Requests::newKey() {
  return store_.Update([key = newRoomKey()](State& st) -> Result<> {
    st.settings.roomKey = key;
    return {};
  });
}

Subsystem Requests::subsystem() {
  Subsystem s;
  s.name = "requests";
  s.commands = {
      {"reqApprove", command<IdArgs>([this](const IdArgs& a) { return answer(a.id, true); })},
      {"reqDecline", command<IdArgs>([this](const IdArgs& a) { return answer(a.id, false); })},
      {"reqClear", command([this] { return clear(); })},
      {"reqNewKey", command([this] { return newKey(); })},
  };
  s.viewKey = "requests";
  // Nothing of the engine's is needed; the link's status is read when the
  // member is built, after the engine's lock is gone.
  s.viewCopy = [this] {
    return std::function<Json(const State&)>([this](const State& st) {
      Json waiting = Json::array();
      for (const auto& r : st.requests)
        if (r.status == "waiting") waiting.push_back(toJson(r));
      return Json{{"on", st.settings.reqOn},
                  {"status", linkStatus ? linkStatus() : std::string("off")},
                  {"waiting", std::move(waiting)},
                  {"url", requestURL(st.settings)}};
    });
  };
  return s;
}

}  // namespace velmora
