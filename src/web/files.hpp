#pragma once
// The pages, scripts and pictures built into the program.
#include <optional>
#include <string_view>

namespace velmora {

// The embedded file of that path below the web folder ("control/index.html",
// "tv/main.js", "shared/qr.js" …).
std::optional<std::string_view> webFile(std::string_view name);

}  // namespace velmora
