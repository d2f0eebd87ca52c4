#pragma once
// The process-wide health record: memory of the program, its windows and the
// computer, and a few counters of the show. Writers change it through
// healthNote; readers take a copy with healthNow. The health lock (in
// record.cpp, annotated) guards the record and the memory probe; it is a
// leaf, taken under the engine's lock at most.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace velmora {

struct MemUser {
  std::string name;
  int mb = 0;
  std::string note;
  bool absent = false;
  static constexpr auto fields() {
    return std::tuple{jf::req("name", &MemUser::name), jf::req("mb", &MemUser::mb), jf::opt("note", &MemUser::note),
                      jf::opt("absent", &MemUser::absent)};
  }
};

struct Health {
  int appMB = 0;
  int tvMB = 0;
  int tvPeakMB = 0;
  int ctlMB = 0;
  int upMin = 0;
  int songs = 0;
  int tvRefresh = 0;
  int tvReopen = 0;
  int tvWinMB = 0;
  int ctlWinMB = 0;
  int freeMB = 0;
  int totalMB = 0;
  std::vector<MemUser> top;
  int otherMB = 0;
  long long since = 0;
  static constexpr auto fields() {
    return std::tuple{jf::req("appMB", &Health::appMB),
                      jf::req("tvMB", &Health::tvMB),
                      jf::req("tvPeakMB", &Health::tvPeakMB),
                      jf::req("ctlMB", &Health::ctlMB),
                      jf::req("upMin", &Health::upMin),
                      jf::req("songs", &Health::songs),
                      jf::req("tvRefresh", &Health::tvRefresh),
                      jf::req("tvReopen", &Health::tvReopen),
                      jf::req("tvWinMB", &Health::tvWinMB),
                      jf::req("ctlWinMB", &Health::ctlWinMB),
                      jf::req("freeMB", &Health::freeMB),
                      jf::req("totalMB", &Health::totalMB),
                      jf::opt("top", &Health::top),
                      jf::opt("otherMB", &Health::otherMB),
                      jf::req("since", &Health::since)};
  }
};

// Runs the change on the record under the health lock.
void healthNote(const std::function<void(Health&)>& change);
// Start-up hands over how the program's own memory is read.
void setOwnMemoryProbe(std::function<std::uint64_t()> probe);
// Fills the program's own memory and its up time, and answers a copy.
Health healthNow();
// The TV page should be refreshed between songs: its heap is above the
// -tvrefreshmb figure or its window's processes above 1500 MiB.
bool tvTooBig(double heapMB, double refreshMB);

}  // namespace velmora
