// Linux: processes from /proc; no per-application mixer that the program can
// reach, so a level is never applied and the host is told why.
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/app_audio.hpp"

namespace velmora::platform {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The names one process goes by: its program link's file name (readable for
// our own user's processes), the first word of its command line (what a
// Windows program under Wine shows, its link naming Wine's loader) and its
// short name (cut by the kernel to 15 characters).
std::vector<std::string> programNames(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  if (auto exe = std::filesystem::read_symlink(dir / "exe", ec); !ec) names.push_back(exe.filename().string());
  // A command line can be long; its first word is all that is needed.
  if (std::ifstream cmd(dir / "cmdline", std::ios::binary); cmd) {
    char buf[4096];
    cmd.read(buf, sizeof buf);
    std::string first(buf, size_t(cmd.gcount()));
    first = first.substr(0, first.find('\0'));
    names.push_back(first.substr(first.find_last_of("/\\") + 1));
  }
  std::string comm;
  if (std::ifstream f(dir / "comm"); f && std::getline(f, comm)) names.push_back(comm);
  return names;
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
      for (const auto& program : programNames(it->path()))
        if (lower(program).find(part) != std::string::npos) out.insert(pid);
    }
    return out;
  }

  AudioApplied kfApplyVolume(float) override { return {0, "no session manager"}; }

  void inAudioThread(const std::function<void()>& body) override { body(); }
};

}  // namespace

std::unique_ptr<AppAudio> systemAppAudio() { return std::make_unique<LinuxAppAudio>(); }

}  // namespace velmora::platform
