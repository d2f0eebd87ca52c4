// A program that arms crash capture and then dies the way it is told to.
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "shell/log.hpp"
#include "health/crash.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string dir = argv[1], how = argv[2];
  velmora::setupLog(dir + "/tarnwick.log");
  velmora::setupCrash(dir);
  // Raised rather than caused: the sanitizer builds catch a null store before
  // it becomes a signal.
  if (how == "segv") std::raise(SIGSEGV);
  if (how == "abort") std::abort();
  if (how == "throw") throw std::runtime_error("the mixer fell over");
  return 0;
}
