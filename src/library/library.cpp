/*
 * Answers lookups, searches and playlist queries from an immutable catalogue held in memory. Each
 * query first takes its own reference through catalogue() and then works without the lock, so a
 * swap meanwhile neither blocks it nor changes what it sees. Search splits the query into words,
 * rules out most keys by their bit prints, confirms the rest by text search, then scores and sorts
 * them.
 */
#include "library/library.hpp"

#include <algorithm>
#include <mutex>

#include "base/strings.hpp"

namespace velmora {

namespace {

// Runs of white space count as one gap: " abba  gold " gives "abba" and "gold". The words are
// copies, so the text passed in may be a temporary.
std::vector<std::string> wordsOf(std::string_view lowered) {
  std::vector<std::string> out;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  for (size_t i = 0; i < lowered.size();) {
    while (i < lowered.size() && space(lowered[i])) ++i;
    size_t start = i;
    while (i < lowered.size() && !space(lowered[i])) ++i;
    if (i > start) out.emplace_back(lowered.substr(start, i - start));
  }
  return out;
}

// Words match anywhere in the key, even inside longer words. An empty list matches every key,
// which is how an empty playlist filter shows everything.
bool hasAllWords(const std::string& key, const std::vector<std::string>& words) {
  for (const std::string& w : words)
    if (key.find(w) == std::string::npos) return false;
  return true;
}

}  // namespace

// Each byte sets bit c & 63 of the first word, so 'a' (97) sets bit 33. Each pair of neighbouring
// bytes is hashed to 8 bits: the top two pick one of the four other words and the low six the bit,
// so 200 sets bit 8 of bits[4].
Library::KeyPrint Library::printOf(std::string_view text) {
  KeyPrint p;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    p.bits[0] |= uint64_t(1) << (c & 63);
    if (i + 1 < text.size()) {
      uint32_t pair = uint32_t(c) << 8 | static_cast<unsigned char>(text[i + 1]);
      uint32_t h = (pair * 0x9E3779B1u) >> 24;
      p.bits[1 + (h >> 6)] |= uint64_t(1) << (h & 63);
    }
  }
  return p;
}

void Library::KeyPrint::add(const KeyPrint& other) {
  for (size_t i = 0; i < bits.size(); ++i) bits[i] |= other.bits[i];
}

// Different bytes or pairs may share a bit, so true only means "perhaps" and the text must still
// be searched. False is certain, because a key that contains a word has all the bits of that word.
bool Library::KeyPrint::covers(const KeyPrint& want) const {
  for (size_t i = 0; i < bits.size(); ++i)
    if ((bits[i] & want.bits[i]) != want.bits[i]) return false;
  return true;
}

Library::Library(MediaLimits limits)
    : limits_(limits), zips_(limits.zipMemberCap), cat_(std::make_shared<const Catalogue>()) {}

// The lock lasts only while the pointer is copied; the returned reference keeps an old catalogue
// alive after a swap.
std::shared_ptr<const Library::Catalogue> Library::catalogue() const {
  std::shared_lock lock(mu_);
  return cat_;
}

ItemRef Library::Get(std::string_view id) const {
  auto cat = catalogue();
  auto it = cat->byID.find(id);
  return it == cat->byID.end() ? nullptr : it->second;
}

std::vector<ItemRef> Library::Search(std::string_view which, std::string_view query, size_t limit) const {
  std::string phrase = lower(query);
  std::vector<std::string> words = wordsOf(phrase);
  if (words.empty()) return {};
  bool music = which == "music";
  auto cat = catalogue();
  const std::vector<ItemRef>& list = music ? cat->music : cat->karaoke;
  const std::vector<KeyPrint>& prints = music ? cat->musicPrints : cat->karaokePrints;
  KeyPrint want;
  // Words are printed one by one, so no pair spanning the space between them is demanded of the
  // key.
  for (const std::string& w : words) want.add(printOf(w));

  struct Hit {
    // Points into the catalogue's list, which cat keeps alive until the function returns.
    const ItemRef* item;
    int score;
  };
  std::vector<Hit> hits;
  std::string title, artist;  // reused, so scoring a candidate allocates nothing
  auto lowerInto = [](std::string& out, const std::string& s) {
    out.assign(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  };
  for (size_t i = 0; i < list.size(); ++i) {
    const ItemRef& it = list[i];
    if (!prints[i].covers(want) || !hasAllWords(it->key, words)) continue;
    lowerInto(title, it->title);
    lowerInto(artist, it->artist);
    // Lower is better. For "queen", a title starting with it scores -3, or -4 if the artist does
    // too; a match in the artist's start alone scores -1.
    int score = startsWith(title, phrase) ? -3 : title.find(phrase) != std::string::npos ? -2 : 0;
    if (startsWith(artist, phrase)) --score;
    // Audio-only karaoke sinks below CDG and video songs of the same standing.
    if (!music && it->kind == "audio") ++score;
    hits.push_back({&it, score});
    // A short query matches nearly everything; the best of the first ones is enough.
    if (hits.size() > 5000) break;
  }
  // Stable, so equal scores keep catalogue order.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score < b.score; });
  std::vector<ItemRef> out;
  for (size_t i = 0; i < hits.size() && i < limit; ++i) out.push_back(*hits[i].item);
  return out;
}

void Library::Each(const std::function<void(const ItemRef&)>& action) const {
  auto cat = catalogue();
  for (const ItemRef& it : cat->karaoke) action(it);
}

std::shared_ptr<const velmora::Playlist> Library::Playlist(std::string_view id) const {
  if (id.empty()) return nullptr;
  auto cat = catalogue();
  for (const auto& p : cat->playlists)
    if (p->id == id) return p;
  return nullptr;
}

PlaylistPage Library::PlaylistItems(std::string_view id, std::string_view filter, size_t limit) const {
  PlaylistPage page;
  std::vector<std::string> words = wordsOf(lower(filter));
  auto cat = catalogue();
  auto p = std::find_if(cat->playlists.begin(), cat->playlists.end(), [&](const auto& p) { return p->id == id; });
  if (p == cat->playlists.end()) return page;
  // Ids that are no longer in the catalogue are passed over and not counted. The loop runs on past
  // the limit because total needs all matches.
  for (const std::string& itemID : (*p)->items) {
    auto it = cat->byID.find(itemID);
    if (it == cat->byID.end() || !hasAllWords(it->second->key, words)) continue;
    ++page.total;
    if (page.items.size() < limit) page.items.push_back(it->second);
  }
  return page;
}

std::vector<PlaylistInfo> Library::Playlists() const {
  auto cat = catalogue();
  std::vector<PlaylistInfo> out;
  out.reserve(cat->playlists.size());
  for (const auto& p : cat->playlists) out.push_back({p->id, p->name, p->kind, int(p->items.size())});
  return out;
}

LibraryCounts Library::Counts() const {
  auto cat = catalogue();
  return {int(cat->karaoke.size()), int(cat->music.size()), int(cat->playlists.size())};
}

}  // namespace velmora
