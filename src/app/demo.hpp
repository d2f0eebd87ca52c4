#pragma once
// The -demo option: a few songs the program makes itself, so that a first run
// without a library of one's own has something to sing and something to play.
#include <string>

#include "show/store.hpp"

namespace velmora {

// Writes the demo songs into the folder "demo" of the data folder: three
// karaoke songs (a CD+G stream beside its tune) in "Karaoke" and two music
// tracks in "Music". A file that is already there is left alone, so this
// writes only once. Then points `karaokeDirs` and `musicDirs` at those
// folders where they are still unset or empty. When a file cannot be written
// the problem is recorded and the settings stay as they are.
void setUpDemo(const std::string& dataDir, Store& store);

}  // namespace velmora
