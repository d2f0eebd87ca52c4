#include "app/options.hpp"

#include <gflags/gflags.h>

#include <cstdio>
#include <cstdlib>

DEFINE_bool(headless, false, "do not open any windows (tests)");
DEFINE_string(data, "", "folder for the show's files (default: beside the program)");
DEFINE_int32(port, 7480, "control screen port");
DEFINE_int32(tvport, 7481, "TV port");
DEFINE_string(kfweb, "https://www.karafun.com/", "KaraFun's web address (tests)");
DEFINE_double(tvrefreshmb, 350, "refresh the TV page between songs past this many MB");
DEFINE_string(kflib, "https://www.karafun.com/i/kf/common/js/external/webkcs.min.js",
              "KaraFun's remote library (tests: a file)");
DEFINE_bool(demo, false, "put a few demo songs in the data folder and use them when no folders are set");

namespace velmora {

namespace {
bool validPort(const char*, gflags::int32 v) { return v > 0 && v < 65536; }
}  // namespace

Options parseOptions(int& argc, char**& argv) {
  gflags::RegisterFlagValidator(&FLAGS_port, validPort);
  gflags::RegisterFlagValidator(&FLAGS_tvport, validPort);
  gflags::SetUsageMessage(
      "the karaoke host's console\nusage: velmora [-headless] [-data folder] [-port n] [-tvport n]");
  gflags::SetVersionString(productVersion);
  gflags::ParseCommandLineFlags(&argc, &argv, true);
  if (argc > 1) {
    std::fprintf(stderr, "velmora: unexpected argument %s (options start with a dash)\n", argv[1]);
    std::exit(1);
  }
  return Options{FLAGS_headless, FLAGS_data,        FLAGS_port,  FLAGS_tvport,
                 FLAGS_kfweb,    FLAGS_tvrefreshmb, FLAGS_kflib, FLAGS_demo};
}

}  // namespace velmora
