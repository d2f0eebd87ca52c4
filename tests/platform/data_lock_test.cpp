#include <gtest/gtest.h>

#include <filesystem>

#include "platform/data_lock.hpp"

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// Each take opens the file anew, so a second take in the same process meets
// the first just as another process would.
TEST(DataFolderLock, OneHolderAtATimeAndTheOthersLearnWho) {
  fs::path dir = fs::temp_directory_path() / "velmora-lock-test";
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string file = (dir / "tarnwick.lock").string();

  auto first = lockDataFolder(file, "http://127.0.0.1:7480/\n");
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<DataFolderLock>>(first));
  auto second = lockDataFolder(file, "http://127.0.0.1:9000/\n");
  ASSERT_TRUE(std::holds_alternative<HeldElsewhere>(second));
  EXPECT_EQ(std::get<HeldElsewhere>(second).holder, "http://127.0.0.1:7480/\n");

  std::get<std::unique_ptr<DataFolderLock>>(first).reset();
  auto third = lockDataFolder(file, "http://127.0.0.1:9000/\n");
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<DataFolderLock>>(third));
  // The new holder's text replaces the old one, even a longer one.
  auto fourth = lockDataFolder(file, "");
  EXPECT_EQ(std::get<HeldElsewhere>(fourth).holder, "http://127.0.0.1:9000/\n");

  auto nowhere = lockDataFolder((dir / "no/such/folder/tarnwick.lock").string(), "x");
  EXPECT_TRUE(std::holds_alternative<Error>(nowhere));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velmora::platform
