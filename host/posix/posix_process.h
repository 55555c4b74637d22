// Starting the command interpreter on a POSIX host.
#pragma once

#include <memory>
#include <string>

#include "control/process_host.h"
#include "textio/host_path.h"

namespace darvelo {

/// The POSIX process host: the environment as the program was started with
/// it, the companion interpreter at `companion` (a host path: darvelo-cmd
/// beside the running program, as the system tells where that is),
/// posix_spawn and waitpid. `directories` resolves an interpreter named by a DOS path. Sets
/// SIGCHLD to its default while the host stands: a run started with it
/// ignored could not learn how any command ended.
std::unique_ptr<ProcessHost> makePosixProcessHost(char** environment, const DirectoryHost& directories,
                                                  std::string companion);

}  // namespace darvelo
