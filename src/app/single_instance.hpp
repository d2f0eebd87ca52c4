#pragma once
// Only one copy runs: a newer copy asks an older one to quit and takes over
// its control port; an equal or newer running copy is left alone.
#include <functional>
#include <string>

namespace velmora {

// The version a copy running on the control port reports, or "" when none answers.
std::string runningVersion(int port);
// Whether dotted version a is older than b (missing and non-numeric parts count as 0).
bool versionLess(const std::string& a, const std::string& b);
// The handshake after the control port was found taken. tryListen opens the
// listener again and answers whether it is open now. Answers true when the
// port was freed; false means another copy keeps running.
bool takeOverControlPort(int port, const std::function<bool()>& tryListen);

}  // namespace velmora
