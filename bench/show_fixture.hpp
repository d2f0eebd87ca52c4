#pragma once
// A show of singers (each with three songs) and regulars (each with four sung
// songs): 40 and 200 by default, the size the start-up and push goals are
// stated for; 300 and 2,000 for a big night.
#include "base/ids.hpp"
#include "show/state.hpp"

namespace velmora::bench {

struct ShowSize {
  int singers = 40;
  int regulars = 200;
};

inline void fillShow(State& st, ShowSize size = {}) {
  Venue& v = st.venues.at(0);
  for (int i = 0; i < size.singers; ++i) {
    Singer s;
    s.id = newID();
    s.name = "Singer " + std::to_string(i);
    for (int k = 0; k < 3; ++k)
      s.songs.push_back(
          Song{newID(), "file", "k" + newID(), "", "Song title " + std::to_string(k), "Some Artist", false});
    v.singers.push_back(std::move(s));
  }
  for (int i = 0; i < size.regulars; ++i) {
    Regular r;
    r.name = "Regular " + std::to_string(i);
    r.nights = i % 17;
    r.last = "2026-12-19";
    for (int k = 0; k < 4; ++k)
      r.sang.push_back(Sung{"A sung song " + std::to_string(k), "Artist", "file", "k123", "", 2, 1766000000});
    v.regulars.push_back(std::move(r));
  }
}

}  // namespace velmora::bench
