// darvelo-cmd: the command interpreter that carries out the moves of uploads.
//
// No C++ stream here: their start-up (the locale and eight standard streams)
// would cost every one of a run's fifty commands more than the rest of its
// start, with the C library linked dynamically.
#include "app/programs.h"
#include "host/host.h"

int main(int argc, char** argv) {
  return darvelo::runCompanion(*darvelo::makeCompanionHost(argc, argv), DARVELO_VERSION);
}
