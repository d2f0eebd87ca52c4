#pragma once
// The per-application audio volume: finding a program's processes by name and
// setting the volume of KaraFun's own sound in the system's per-application
// mixer, which reaches KaraFun where the TV page's levels cannot. Linux,
// Windows and a test fake implement it.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace velmora::platform {

// One application of a level.
struct AudioApplied {
  int sessions = 0;    // KaraFun's sound sessions that got the level
  std::string reason;  // why it could not be applied; empty when nothing failed
};

class AppAudio {
 public:
  virtual ~AppAudio() = default;

  // The ids of the processes whose program file name, lower-cased, contains
  // part (lower-case); empty when the process list cannot be read. Keeps no
  // state, so any thread may call it at any pace.
  virtual std::set<std::uint32_t> processIds(std::string_view part) = 0;

  std::set<std::uint32_t> karafunPIDs() { return processIds("karafun"); }

  // Sets every sound session of KaraFun's processes on the default output to
  // level (0..1), leaving every other program's sessions alone. With KaraFun
  // not running it answers 0 sessions and no reason, touching nothing else.
  // Call it only inside inAudioThread on the same thread.
  virtual AudioApplied kfApplyVolume(float level) = 0;

  // Runs body with this thread set up for kfApplyVolume (on Windows the
  // system's audio objects belong to the thread that made them), and takes
  // the set-up down after it.
  virtual void inAudioThread(const std::function<void()>& body) = 0;
};

std::unique_ptr<AppAudio> systemAppAudio();

}  // namespace velmora::platform
