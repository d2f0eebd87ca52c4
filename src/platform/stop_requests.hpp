#pragma once
// Ctrl-C, a polite request to end (a kill on Linux, closing the console on
// Windows): the show is saved before the process ends.
#include <functional>

namespace velmora::platform {

// Holds stop requests back from their default (ending the process at once)
// until whenStopAsked runs. Call first thing, before any thread starts.
void holdStopRequests();

// Runs then, on a thread of its own, at the first stop request (also one that
// came while they were held). then ends the process.
void whenStopAsked(std::function<void()> then);

}  // namespace velmora::platform
