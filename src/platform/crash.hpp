#pragma once
// Backtraces and the crash file.
#include <string>

#include "base/error.hpp"

namespace velmora::platform {

// Where the calling thread is, one frame a line, innermost first, cut at
// maxBytes.
std::string stackText(size_t maxBytes);

// The first line of the report of a C++ exception that nothing caught: its
// type and text, when it is a std::exception. Called from std::terminate.
std::string unhandledExceptionText();

// Opens path (created or emptied) as the destination of the report of a
// fatal failure of this process: a fatal signal or exception of the system,
// or a C++ exception that nothing caught. The report (its first line states
// the failure, then where the failing thread was) goes there and to the
// standard error stream. Call once, before other threads start.
Result<> armCrashFile(const std::string& path);

}  // namespace velmora::platform
