// The engine's name rule against the table of cases the control page is
// tested against too, so both pages and the engine find the same regular.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "engine/engine.hpp"

namespace velmora {
namespace {

TEST(NormName, MatchesTheSharedCases) {
  std::ifstream in(VELMORA_SOURCE_DIR "/tests/vectors/names.json", std::ios::binary);
  ASSERT_TRUE(in) << "tests/vectors/names.json is missing";
  std::stringstream text;
  text << in.rdbuf();
  auto doc = nlohmann::json::parse(text.str());
  ASSERT_GT(doc.at("cases").size(), 10u);
  for (const auto& c : doc.at("cases")) {
    auto given = c.at("in").get<std::string>();
    EXPECT_EQ(normName(given), c.at("out").get<std::string>()) << "for \"" << given << "\"";
  }
}

}  // namespace
}  // namespace velmora
