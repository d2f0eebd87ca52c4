#pragma once
// The problem list: a short, process-wide list of what the host should know
// about, oldest first. Repeats of the same problem within 10 minutes merge.
// Its change hook builds a view and so takes the engine's lock: never record a
// problem while holding that lock.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"

namespace velmora {

struct Problem {
  long long at = 0;
  std::string area;
  std::string msg;
  int times = 0;
  std::string key;  // merge key; not part of the JSON

  static constexpr auto fields() {
    return std::tuple{jf::req("at", &Problem::at), jf::req("area", &Problem::area), jf::req("msg", &Problem::msg),
                      jf::req("times", &Problem::times)};
  }
};

void recordProblem(std::string_view area, std::string_view key, std::string msg);

template <class... A>
void problemK(std::string_view area, std::string_view key, fmt::format_string<A...> f, A&&... args) {
  recordProblem(area, key, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void problem(std::string_view area, fmt::format_string<A...> f, A&&... args) {
  recordProblem(area, "", fmt::format(f, std::forward<A>(args)...));
}

std::vector<Problem> problemList();
// {count} and, when the list is not empty, the newest entry's {last, at}.
Json problemSummary();
// Empties the list without calling the change hook (its caller pushes).
void clearProblems();
void setProblemHook(std::function<void()> hook);
// Tests move the clock that decides the 10-minute merge window.
void setProblemClock(std::function<long long()> now);

}  // namespace velmora
