#pragma once
// The process itself: where its program file lives and how it keeps its heap
// in check. Linux, Windows and a test fake implement it.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace velmora::platform {

class Process {
 public:
  virtual ~Process() = default;
  // Full path of the running program file.
  virtual std::string programFile() = 0;
  // What the program has obtained from the system for its own use, in bytes.
  virtual std::uint64_t ownMemoryBytes() = 0;
  // A soft ceiling for the heap: the allocator hands memory back to the
  // system more eagerly past it. It never makes an allocation fail.
  virtual void setHeapSoftLimit(std::uint64_t bytes) = 0;
  // The operating system and the processor, named the way the banner names
  // them: "linux" or "windows", "amd64" or "arm64".
  virtual std::pair<std::string, std::string> systemNames() = 0;
  // Hands the memory the allocator holds free back to the system, wherever it
  // lies in the heap, after a large structure has been let go.
  virtual void releaseFreeMemory() = 0;
};

std::unique_ptr<Process> systemProcess();

}  // namespace velmora::platform
