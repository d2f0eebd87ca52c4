// Saves the show without pause until it is killed; the crash test kills it at
// random moments. Every change names each venue after the version it makes,
// so a file that mixes two generations shows at once. A line on the standard
// output says the store is open, then one byte after each save.
#include <cstdio>

#include <fmt/format.h>

#include "show/store.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto store = velmora::Store::open(argv[1]);
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  for (;;) {
    store->Update([](velmora::State& st) -> velmora::Result<> {
      for (auto& v : st.venues) {
        v.name = fmt::format("gen {}", st.version + 1);
        // Move the top singer down, as a finished turn does.
        if (!v.singers.empty()) std::rotate(v.singers.begin(), v.singers.begin() + 1, v.singers.end());
      }
      return {};
    });
    store->saveNow();
    std::fputc('s', stdout);
    std::fflush(stdout);
  }
}
