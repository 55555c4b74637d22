#include "host/posix/posix_file_host.h"
#include "testing/system_file_host.h"

namespace darvelo::testing {

std::unique_ptr<FileHost> makeSystemFileHost(const std::string& workingDirectory) {
  return makePosixFileHost(workingDirectory);
}

}  // namespace darvelo::testing
