#pragma once
// The command line, read once at start-up.
#include <string>

namespace velmora {

struct Options {
  bool headless = false;
  std::string data;
  int port = 7480;
  int tvport = 7481;
  std::string kfweb;
  double tvrefreshmb = 350;
  std::string kflib;
  bool demo = false;
  int relayidle = 90;  // seconds
  int relayping = 25;
};

// Parses the command line (-name value, -name=value, --name, a lone boolean).
// An unknown option or a bad value ends the process with a message on the
// standard error stream and exit status 1.
Options parseOptions(int& argc, char**& argv);

inline constexpr const char* productName = "Velmora";
inline constexpr const char* productVersion = "23.44";

}  // namespace velmora
