#pragma once
// One copy of the program per data folder: the holder keeps an exclusive lock
// on a file in the folder for its whole life, and writes into the file which
// copy it is, so that a second copy can say whom it met.
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"

namespace velmora::platform {

class DataFolderLock {
 public:
  virtual ~DataFolderLock() = default;
};

// Another copy holds the folder; holder is what it wrote (may be empty when
// it is just taking the lock).
struct HeldElsewhere {
  std::string holder;
};

// Takes the lock on path, created when missing, and writes holder into it.
// The lock ends with the process (or the returned object), also when it dies.
std::variant<std::unique_ptr<DataFolderLock>, HeldElsewhere, Error> lockDataFolder(const std::string& path,
                                                                                   std::string_view holder);

}  // namespace velmora::platform
