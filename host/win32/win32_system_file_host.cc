/*
 * Hands callers of the testing factory the Windows file host.
 */
#include "host/win32/win32_file_host.h"
#include "textio/system_file_host.h"

namespace darvelo::testing {

std::unique_ptr<FileHost> makeSystemFileHost() { return makeWin32FileHost(); }

}  // namespace darvelo::testing
