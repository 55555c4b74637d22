// darvelo: sorts a bulletin board's new uploads into their category
// directories by the rules of "sort.dat"; `darvelo TEST` shows the rules.
#include "app/programs.h"
#include "host/host.h"

int main(int argc, char** argv) { return darvelo::runDarvelo(*darvelo::makeProgramHost(argc, argv), DARVELO_VERSION); }
