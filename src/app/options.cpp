/*
 * Turns the command line into one Options value with gflags. The definitions hold each option's
 * default and help text, and the help screen reads both back from gflags, so the two cannot drift
 * apart. parseOptions puts the validators in place, looks for a request for help and only then
 * lets gflags parse. Whatever is left after that ends the process; otherwise the flags are copied
 * into the result.
 */
#include "app/options.hpp"

#include <gflags/gflags.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

DEFINE_bool(headless, false, "do not open any windows (tests)");
DEFINE_string(data, "", "folder for the show's files (default: beside the program)");
DEFINE_int32(port, 7480, "control screen port");
DEFINE_int32(tvport, 7481, "TV port");
DEFINE_string(kfweb, "https://www.karafun.com/", "KaraFun's web address (tests)");
DEFINE_double(tvrefreshmb, 350, "refresh the TV page between songs past this many MB");
DEFINE_string(kflib, "https://www.karafun.com/i/kf/common/js/external/webkcs.min.js",
              "KaraFun's remote library (tests: a file)");
DEFINE_int32(relayidle, 90, "seconds the relay link waits for a frame before reconnecting (tests)");
DEFINE_int32(relayping, 25, "seconds between the relay link's pings (tests)");
DEFINE_bool(demo, false, "put a few demo songs in the data folder and use them when no folders are set");

namespace velmora {

namespace {
// Port 0 is refused, since it would ask the system to pick a port; 65535 is the highest.
bool validPort(const char*, gflags::int32 v) { return v > 0 && v < 65536; }
// From one second to one day (86400 seconds).
bool validSeconds(const char*, gflags::int32 v) { return v > 0 && v <= 86400; }

bool asksForHelp(std::string_view arg) {
  for (std::string_view h : {"-h", "--h", "-help", "--help", "-helpfull", "--helpfull", "-helpshort", "--helpshort"})
    if (arg == h) return true;
  return false;
}

void printOptions(const char* heading, std::initializer_list<const char*> names) {
  std::printf("\n%s\n", heading);
  for (const char* name : names) {
    // Ends the process for a name that has no definition, so an option renamed above must be
    // renamed in showHelp's lists too.
    gflags::CommandLineFlagInfo info = gflags::GetCommandLineFlagInfoOrDie(name);
    // Text defaults are quoted and an empty one is left out: port ends in "(default 7480)", data
    // has no such ending.
    std::string value = info.type == "string" ? "\"" + info.default_value + "\"" : info.default_value;
    if (info.type == "string" && info.default_value.empty())
      std::printf("  -%-12s %s\n", name, info.description.c_str());
    else
      std::printf("  -%-12s %s (default %s)\n", name, info.description.c_str(), value.c_str());
  }
}

// The option library's own help lists its internal flags with the paths it
// was built from; a KJ asking for help wants the program's options only.
[[noreturn]] void showHelp() {
  std::printf("Velmora %s, the karaoke host's console\nusage: velmora [options]\n", velmora::productVersion);
  printOptions("Options:", {"data", "port", "tvport", "demo", "tvrefreshmb"});
  printOptions("For tests:", {"headless", "kfweb", "kflib", "relayidle", "relayping"});
  std::printf("\nOptions take one dash or two, and a value after a blank or '=' (-port 8000, --port=8000).\n");
  std::exit(0);
}
}  // namespace

Options parseOptions(int& argc, char**& argv) {
  gflags::RegisterFlagValidator(&FLAGS_port, validPort);
  gflags::RegisterFlagValidator(&FLAGS_tvport, validPort);
  gflags::RegisterFlagValidator(&FLAGS_relayidle, validSeconds);
  gflags::RegisterFlagValidator(&FLAGS_relayping, validSeconds);
  gflags::SetUsageMessage(
      "the karaoke host's console\nusage: velmora [-headless] [-data folder] [-port n] [-tvport n]");
  gflags::SetVersionString(productVersion);
  // Must run before gflags parses, or its own help would answer. Each argument is compared whole,
  // values included, so "-data -help" shows the help as well.
  for (int i = 1; i < argc; ++i)
    if (asksForHelp(argv[i])) showHelp();
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  // Parsing has taken the options out, so argc is 1 unless something is left over: "-demo false"
  // leaves "false", as a boolean takes a value only after '='.
  if (argc > 1) {
    std::fprintf(stderr, "velmora: unexpected argument %s (options start with a dash)\n", argv[1]);
    std::exit(1);
  }
  // Filled by position: the order must be that of the struct's members, and two swapped ints would
  // still compile.
  return Options{FLAGS_headless,    FLAGS_data,  FLAGS_port, FLAGS_tvport,    FLAGS_kfweb,
                 FLAGS_tvrefreshmb, FLAGS_kflib, FLAGS_demo, FLAGS_relayidle, FLAGS_relayping};
}

}  // namespace velmora
