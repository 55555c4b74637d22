// For tests: the file host of the system the tests run on, so that the same
// tests read real files on every host.
#pragma once

#include <memory>

#include "textio/file_host.h"

namespace darvelo::testing {

/// The host's real FileHost (POSIX or Windows).
std::unique_ptr<FileHost> makeSystemFileHost();

}  // namespace darvelo::testing
