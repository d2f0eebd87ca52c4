#pragma once
#include <string>

namespace velmora {

// Files a crash report left by the previous run into "reports" (and says so
// in the problem list), then arms "tarnwick-crash.txt" to receive the report
// of a fatal failure of this run: a fatal signal or an exception nothing caught.
void setupCrash(const std::string& dataDir);

}  // namespace velmora
