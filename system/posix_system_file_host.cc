/*
 * Gives the tests the POSIX file host through their system-neutral factory.
 */
#include "system/posix_file_host.h"
#include "textio/system_file_host.h"

namespace darvelo::testing {

std::unique_ptr<FileHost> makeSystemFileHost() { return makePosixFileHost(); }

}  // namespace darvelo::testing
