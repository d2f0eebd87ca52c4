/*
 * Copies what it recognises from the earlier versions' JSON files into the current State. Each
 * show import reads its file anew, has venuesOf bring the venues into list form and decodes them
 * into a record with just the fields it needs. importOld replaces the venues, while importIntros
 * and importPads add to those already in the state, so they must run after it to reach the venues
 * it brings. importLook searches the raw text and changes no state.
 */
#include "show/import.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include <re2/re2.h>

#include "base/ids.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "platform/files.hpp"

namespace velmora {

namespace {

namespace fs = std::filesystem;

// The earlier files are small; anything far larger is not one of them.
constexpr size_t oldFileLimit = 32 << 20;

// The shapes of the earlier files, as far as the imports read them.
struct OldSinger {
  std::string name;
  int turns = 0;
  // Decoded through the current Song record, so a change to Song's JSON keys also changes what is
  // read from the earlier files.
  std::vector<Song> songs;
  static constexpr auto fields() {
    return std::tuple{jf::req("name", &OldSinger::name), jf::req("turns", &OldSinger::turns),
                      jf::req("songs", &OldSinger::songs)};
  }
};
// Someone from an earlier venue's history; importOld makes a Regular of each.
struct OldPast {
  std::string name;
  int nights = 0;
  static constexpr auto fields() {
    return std::tuple{jf::req("name", &OldPast::name), jf::req("nights", &OldPast::nights)};
  }
};
struct OldVenue {
  std::string name;
  std::vector<OldSinger> singers;
  std::vector<OldPast> history;
  static constexpr auto fields() {
    return std::tuple{jf::req("name", &OldVenue::name), jf::req("singers", &OldVenue::singers),
                      jf::req("history", &OldVenue::history)};
  }
};
// venues is a list in some earlier files and an object of venues in others.
struct OldShow {
  // Left undecoded, so that venuesOf can take either shape and each import can decode it into its
  // own venue type.
  Json venues;
  int active = 0;
  static constexpr auto fields() {
    return std::tuple{jf::req("venues", &OldShow::venues), jf::req("active", &OldShow::active)};
  }
};
struct OldConfig {
  std::optional<std::vector<std::string>> folders;
  std::optional<std::vector<std::string>> bgmFolders;
  std::string karafun;
  std::string karafunCode;
  static constexpr auto fields() {
    return std::tuple{jf::req("folders", &OldConfig::folders), jf::req("bgmFolders", &OldConfig::bgmFolders),
                      jf::req("karafun", &OldConfig::karafun), jf::req("karafunCode", &OldConfig::karafunCode)};
  }
};
struct OldSound {
  std::string id;    // the clip's file name in the clips folder
  std::string name;  // the file name the clip had when it was added
  static constexpr auto fields() { return std::tuple{jf::req("id", &OldSound::id), jf::req("name", &OldSound::name)}; }
};
struct OldPerson {
  std::string name;
  std::optional<OldSound> sound;
  static constexpr auto fields() {
    return std::tuple{jf::req("name", &OldPerson::name), jf::req("sound", &OldPerson::sound)};
  }
};
// The same venues as OldVenue, read for the intro clips of their people instead of turns and
// songs.
struct IntroVenue {
  std::string name;
  std::vector<OldPerson> singers;
  std::vector<OldPerson> history;
  static constexpr auto fields() {
    return std::tuple{jf::req("name", &IntroVenue::name), jf::req("singers", &IntroVenue::singers),
                      jf::req("history", &IntroVenue::history)};
  }
};
struct OldPad {
  std::string label;
  std::optional<OldSound> sound;
  static constexpr auto fields() {
    return std::tuple{jf::req("label", &OldPad::label), jf::req("sound", &OldPad::sound)};
  }
};
struct PadVenue {
  std::string name;
  // An empty slot may be null; the optional holds its place, so the pads after it keep their
  // index.
  std::vector<std::optional<OldPad>> pads;
  static constexpr auto fields() {
    return std::tuple{jf::req("name", &PadVenue::name), jf::req("pads", &PadVenue::pads)};
  }
};

// A file that cannot be read and text that does not parse give the same empty answer, so callers
// simply bring nothing over.
std::optional<Json> readOld(const std::string& folder, const char* name) {
  auto text = platform::readFile(platform::utf8Of(platform::pathOf(folder) / name), oldFileLimit);
  if (!text) return std::nullopt;
  auto j = parseJson(*text);
  if (!j) return std::nullopt;
  return std::move(*j);
}

std::optional<OldShow> readShow(const std::string& folder, const char* name) {
  auto file = readOld(folder, name);
  if (!file) return std::nullopt;
  auto show = decode<OldShow>(*file);
  if (!show) return std::nullopt;
  return std::move(*show);
}

// The venues of an earlier show file as a list, whether the file holds them
// as a list or as an object of venues (in the object's member order).
template <class V>
std::optional<std::vector<V>> venuesOf(const Json& venues) {
  // Null venues leave this empty, which decodes to an empty list and not to a failure. An object
  // gives its values only: members "a" and "b" become a list of two, and their keys are dropped.
  Json list = Json::array();
  if (venues.is_object()) {
    for (const Json& v : venues) list.push_back(v);
  } else if (!venues.is_null()) {
    list = venues;
  }
  auto decoded = decode<std::vector<V>>(list);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

bool sameName(std::string_view a, std::string_view b) { return iequals(trim(a), trim(b)); }

// A clip is brought over only when its file is already in the clips folder.
// The name comes from an outside file, so only a plain file name is taken:
// nothing that could point outside that folder.
bool clipThere(const std::string& folder, const std::string& clip) {
  // Refuses both kinds of path separator, the colon and a zero byte. The explicit length 4 keeps
  // that zero byte in the set, where a plain C string would end before it.
  if (clip.empty() || clip == "." || clip == ".." ||
      clip.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos)
    return false;
  // With an error code the lookup does not throw; a failed one counts as no clip.
  std::error_code ec;
  return fs::is_regular_file(platform::pathOf(folder) / "clips" / platform::pathOf(clip), ec);
}

// The intro of the first regular with that name that has one.
const std::string* introFor(const Venue& v, std::string_view name) {
  // The answer points into v.regulars and holds only until that list changes.
  for (const Regular& r : v.regulars)
    if (!r.intro.empty() && sameName(r.name, name)) return &r.intro;
  return nullptr;
}

}  // namespace

int importOld(const std::string& folder, State& st) {
  int count = 0;
  // The first file that yields at least one venue wins. One that is missing, undecodable or
  // without venues passes the turn to the next.
  for (const char* name : {"tarnwick-data.json", "tarnbook.json"}) {
    auto show = readShow(folder, name);
    if (!show) continue;
    auto old = venuesOf<OldVenue>(show->venues);
    if (!old || old->empty()) continue;

    // Cleared only once there is something to put in its place, so a failed import leaves the
    // venues as they were.
    st.venues.clear();
    for (const OldVenue& ov : *old) {
      Venue v;
      v.id = newID();
      v.name = trim(ov.name);
      if (v.name.empty()) v.name = "Venue";
      for (const OldSinger& os : ov.singers) {
        Singer s{.id = newID(), .name = os.name, .turns = os.turns};
        for (const Song& song : os.songs) {
          // Only titled songs still to be sung stay queued: of three songs, one played and one
          // untitled, a single one comes over.
          if (song.played || song.title.empty()) continue;
          Song queued = song;
          // The copy keeps its source and library ids but gets a fresh id of its own.
          queued.id = newID();
          s.songs.push_back(std::move(queued));
        }
        v.singers.push_back(std::move(s));
      }
      // The other members keep their defaults, so intro stays empty until importIntros fills it.
      for (const OldPast& past : ov.history) v.regulars.push_back(Regular{.name = past.name, .nights = past.nights});
      st.venues.push_back(std::move(v));
    }
    // The index still fits, because each old venue gave exactly one new venue in the same order,
    // nameless ones included. A value out of range is left for fix to reset.
    st.active = show->active;
    count = int(old->size());
    break;
  }

  // Read whether or not a show was found, so the answer can be 0 although settings changed. A
  // decoded file overwrites all four settings.
  if (auto file = readOld(folder, "tarnwick-config.json")) {
    if (auto cfg = decode<OldConfig>(*file)) {
      st.settings.karaokeDirs = cfg->folders;
      st.settings.musicDirs = cfg->bgmFolders;
      st.settings.kfAddr = cfg->karafun;
      st.settings.kfCode = cfg->karafunCode;
    }
  }
  return count;
}

int importIntros(const std::string& folder, State& st) {
  auto show = readShow(folder, "tarnwick-data.json");
  if (!show) return 0;
  auto old = venuesOf<IntroVenue>(show->venues);
  if (!old) return 0;

  int count = 0;
  for (Venue& v : st.venues) {
    for (const IntroVenue& ov : *old) {
      // A lone earlier venue serves every current venue whatever its name; with two or more, the
      // names must match.
      if (old->size() > 1 && !sameName(v.name, ov.name)) continue;
      std::vector<const OldPerson*> people;
      // History goes before the rotation. The first usable clip for a name wins, since introFor
      // then finds it and later entries are skipped.
      for (const OldPerson& p : ov.history) people.push_back(&p);
      for (const OldPerson& p : ov.singers) people.push_back(&p);
      for (const OldPerson* p : people) {
        std::string name = trim(p->name);
        if (!p->sound || p->sound->id.empty() || name.empty()) continue;
        // An intro that is already set stays, so a second run over the same files brings over
        // nothing more.
        if (!clipThere(folder, p->sound->id) || introFor(v, name)) continue;
        bool given = false;
        // Goes on after a match, so every regular of that name gets the clip, yet it counts as one
        // intro.
        for (Regular& r : v.regulars)
          if (sameName(r.name, name)) {
            r.intro = p->sound->id;
            given = true;
          }
        // Someone not yet among the regulars becomes one, with 0 nights, to carry the intro.
        if (!given) v.regulars.push_back(Regular{.name = name, .intro = p->sound->id});
        ++count;
      }
      // Comes after the regulars are filled, as the singers take their intros from them. A
      // singer's own intro is kept.
      for (Singer& s : v.singers)
        if (s.intro.empty())
          if (const std::string* intro = introFor(v, s.name)) s.intro = *intro;
    }
  }
  return count;
}

int importPads(const std::string& folder, State& st) {
  auto show = readShow(folder, "tarnwick-data.json");
  if (!show) return 0;
  auto old = venuesOf<PadVenue>(show->venues);
  if (!old) return 0;

  int count = 0;
  for (Venue& v : st.venues) {
    // A venue of the same name is preferred; the next line falls back to a lone earlier venue
    // under another name.
    auto match = std::find_if(old->begin(), old->end(), [&](const PadVenue& ov) { return sameName(ov.name, v.name); });
    if (match == old->end() && old->size() == 1) match = old->begin();
    if (match == old->end()) continue;

    // Needed before the indexing below, as a venue without pads has an empty list.
    v.pads.resize(padsPerVenue);
    for (size_t j = 0; j < match->pads.size() && j < padsPerVenue; ++j) {
      const auto& pad = match->pads[j];
      // Pads keep their position: the one at index 7 fills slot 7 or is dropped, and a slot that
      // already has a clip is left alone.
      if (!pad || !pad->sound || pad->sound->id.empty() || !v.pads[j].clip.empty()) continue;
      if (!clipThere(folder, pad->sound->id)) continue;
      v.pads[j] = Pad{.label = trim(pad->label), .clip = pad->sound->id, .name = pad->sound->name};
      ++count;
    }
  }
  return count;
}

Look importLook(const std::string& folder) {
  // Searched as text and not parsed, so JSON that is broken elsewhere in the file does not hide
  // the look.
  auto text = platform::readFile(platform::utf8Of(platform::pathOf(folder) / "tarnwick-data.json"), oldFileLimit);
  if (!text) return {};
  // A "skin" object without nested braces holding "finish" and, after it, "led".
  static const RE2 skin(R"re("skin"\s*:\s*\{[^{}]*"finish"\s*:\s*"(\w+)"[^{}]*"led"\s*:\s*"(\w+)")re", [] {
    RE2::Options o(RE2::Quiet);
    // Latin-1 makes every byte a character, so bytes that are not valid UTF-8 do not stop the
    // match.
    o.set_encoding(RE2::Options::EncodingLatin1);
    return o;
  }());
  std::string finish, led;
  if (!RE2::PartialMatch(*text, skin, &finish, &led)) return {};
  Look found{lower(finish), lower(led)};
  // Each half falls back by itself: an unknown finish becomes "standard" while a known lamp beside
  // it is kept.
  if (std::find(knownLooks.begin(), knownLooks.end(), found.look) == knownLooks.end()) found.look = "standard";
  if (std::find(knownLamps.begin(), knownLamps.end(), found.lamp) == knownLamps.end()) found.lamp = "blue";
  return found;
}

}  // namespace velmora
