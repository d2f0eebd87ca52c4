#pragma once
// Bringing a host's show over from the earlier versions' files in the data
// folder: "tarnwick-data.json", "tarnbook.json" and "tarnwick-config.json".
// Those files are only read. A missing or undecodable file, a wrong shape or a
// missing clip brings nothing over; none of these reports an error.
#include <string>

#include "show/state.hpp"

namespace velmora {

// Replaces the first-run venue with the earlier show's venues, rotations and
// regulars, and takes the folders and the KaraFun code from the earlier
// settings. Answers the number of venues brought over.
int importOld(const std::string& folder, State& st);

// Gives the earlier singers' intro clips to the matching regulars and singers
// of each venue. Answers the number of intros brought over.
int importIntros(const std::string& folder, State& st);

// Fills the 20 pad slots of each matching venue from the earlier pads whose
// clips are in the clips folder. Answers the number of pads brought over.
int importPads(const std::string& folder, State& st);

struct Look {
  std::string look;  // one of knownLooks
  std::string lamp;  // one of knownLamps
};
// The earlier control screen's look; both texts empty when there is none.
Look importLook(const std::string& folder);

}  // namespace velmora
