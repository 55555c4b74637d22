// Why a lookup found no host file, in words for the log: what was missing,
// where it was looked for, and the host name that path shaping cut short.
#pragma once

#include <string>

#include "textio/host_path.h"

namespace darvelo {

/// The reason `found` (a lookup that did not find its file) gives for the
/// log, e.g. `Path not found: no directory "UP" in /srv/bbs`, or for a
/// missing last component "No such file or directory".
std::string lookupReason(const HostPath& found, const DirectoryHost& directories);

}  // namespace darvelo
