#pragma once
// A data folder of its own for each test, and the few file helpers the show
// tests share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/log.hpp"
#include "shell/problems.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

inline void writeText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct DataFolder : ::testing::Test {
  fs::path dir;
  std::string statePath;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "velmora-show-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    statePath = (dir / "tarnwick-state.json").string();
    // The tail only fills while a log file is open.
    setupLog((dir / "tarnwick.log").string());
    logLine(marker());
    clearProblems();
  }
  std::string marker() const { return "test: " + dir.string(); }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Whether this test has logged a line ending with text.
  bool logged(const std::string& text) const {
    auto lines = logTail().last(600);
    auto from = std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& l) { return l.ends_with(marker()); });
    return std::any_of(lines.rbegin(), from, [&](const std::string& l) { return l.ends_with(text); });
  }

  void addClip(const std::string& name) {
    fs::create_directories(dir / "clips");
    writeText(dir / "clips" / name, "ID3");
  }
};

}  // namespace velmora::testing
