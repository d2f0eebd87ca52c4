/*
 * Makes the first-run state, repairs a state in place and looks up its active venue and intros.
 * defaultState leaves the music, mixer and slide settings at zero for fix to fill, so a new state
 * needs both. Run fix before activeVenue on a loaded state, since it is what brings the index into
 * range.
 */
#include "show/state.hpp"

#include <filesystem>

#include "base/ids.hpp"
#include "base/strings.hpp"
#include "platform/files.hpp"

namespace velmora {

State defaultState() {
  State st;
  Venue v;
  v.id = newID();
  v.name = "My Venue";
  st.venues.push_back(std::move(v));
  st.settings.autoNextSecs = 5;
  st.settings.autoPlaySecs = 10;
  st.settings.foot = true;
  st.settings.footNames = 3;
  return st;
}

void fix(State& st, const std::string& folder) {
  // With three venues, -1 and 3 both become 0. An empty list also gives 0, which is still no valid
  // index.
  if (st.active < 0 || size_t(st.active) >= st.venues.size()) st.active = 0;

  Settings& s = st.settings;
  // Each group of defaults applies once; afterwards the host's own values,
  // false and 0 included, stay.
  if (!s.musicInit) {
    s.musicVol = 80;
    s.xfade = 5;
    s.autoMix = true;
    s.duck = true;
    s.musicInit = true;
  }
  if (!s.mixInit) {
    s.karLevel = 100;
    s.padLevel = 100;
    s.faderStart = true;
    s.mixInit = true;
  }
  if (!s.slidesInit) {
    s.slidesOn = true;
    s.slideSecs = 8;
    s.slideShuffle = true;
    s.slidesInit = true;
    // A folder already set is kept, even when this group of defaults had not been applied yet.
    if (s.slidesDir.empty()) s.slidesDir = platform::utf8Of(platform::pathOf(folder) / "Slides");
  }

  // Missing lists already read as empty ones and are written as []; only the
  // ids need filling in.
  for (Venue& v : st.venues) {
    if (v.id.empty()) v.id = newID();
    for (Singer& singer : v.singers) {
      if (singer.id.empty()) singer.id = newID();
      for (Song& song : singer.songs)
        if (song.id.empty()) song.id = newID();
    }
  }

  // No flag guards these three, so 0 cannot be a lasting choice: each run of fix replaces anything
  // below 1.
  if (s.autoNextSecs < 1) s.autoNextSecs = 5;
  if (s.autoPlaySecs < 1) s.autoPlaySecs = 10;
  if (s.footNames < 1) s.footNames = 3;
}

// at throws on an index out of range, an empty list included. The reference holds until the venues
// list changes.
Venue& activeVenue(State& st) { return st.venues.at(size_t(st.active)); }
const Venue& activeVenue(const State& st) { return st.venues.at(size_t(st.active)); }

// Answers a copy, which stays valid when the regulars change.
std::string introOf(const Venue& v, std::string_view singerName) {
  std::string name = trim(singerName);
  for (const auto& r : v.regulars)
    if (iequals(trim(r.name), name) && !r.intro.empty()) return r.intro;
  return "";
}

}  // namespace velmora
