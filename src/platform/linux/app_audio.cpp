// Linux: processes from /proc; no per-application mixer that the program can
// reach, so a level is never applied and the host is told why.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/app_audio.hpp"

namespace velmora::platform {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The program file's name of one process: from its program link, readable for
// our own user's processes; otherwise from the first word of its command line
// (a process's own claim, but what a Windows program under Wine shows);
// otherwise its short name, which the kernel cuts to 15 characters.
std::string programName(const std::filesystem::path& dir) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(dir / "exe", ec);
  if (!ec && !exe.empty()) return exe.filename().string();
  std::string first;
  // A command line can be long; its first word is all that is needed.
  if (std::ifstream cmd(dir / "cmdline", std::ios::binary); cmd && std::getline(cmd, first, '\0') && !first.empty()) {
    if (first.size() > 4096) first.resize(4096);
    auto slash = first.find_last_of("/\\");
    return slash == std::string::npos ? first : first.substr(slash + 1);
  }
  std::string comm;
  if (std::ifstream f(dir / "comm"); f) std::getline(f, comm);
  return comm;
}

class LinuxAppAudio final : public AppAudio {
 public:
  std::set<std::uint32_t> processIds(std::string_view part) override {
    std::set<std::uint32_t> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      std::uint32_t pid = 0;
      auto [p, err] = std::from_chars(name.data(), name.data() + name.size(), pid);
      if (err != std::errc() || p != name.data() + name.size()) continue;
      // A process that ends during the walk just has no name any more.
      if (lower(programName(it->path())).find(part) != std::string::npos) out.insert(pid);
    }
    return out;
  }

  AudioApplied kfApplyVolume(float) override { return {0, "no session manager"}; }

  void inAudioThread(const std::function<void()>& body) override { body(); }
};

}  // namespace

std::unique_ptr<AppAudio> systemAppAudio() { return std::make_unique<LinuxAppAudio>(); }

}  // namespace velmora::platform
