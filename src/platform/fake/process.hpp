/*
 * Gives tests a Process with fixed answers, whose public fields set what it reports and show the
 * last heap limit it was asked for.
 */
#pragma once
// A scriptable stand-in for the process facility in tests.
#include <cstdint>
#include <string>

#include "platform/process.hpp"

namespace velmora::platform {

class FakeProcess final : public Process {
 public:
  std::string file = "/opt/velmora/velmora";
  std::uint64_t softLimit = 0;
  // 64 << 20 is 67,108,864 bytes, or 64 MiB.
  std::uint64_t own = 64 << 20;

  std::string programFile() override { return file; }
  std::uint64_t ownMemoryBytes() override { return own; }
  void setHeapSoftLimit(std::uint64_t bytes) override { softLimit = bytes; }
  std::pair<std::string, std::string> systemNames() override { return {"linux", "amd64"}; }
  void releaseFreeMemory() override {}
};

}  // namespace velmora::platform
