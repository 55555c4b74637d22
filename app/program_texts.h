// The texts both programs print of themselves: the version with its licence,
// and the companion's help.
#pragma once

#include <string>

namespace darvelo {

/// The text for --version of `program` at `version`, as GNU tools give it:
/// the name and version, the copyright, the licence and that there is no warranty.
std::string versionText(const std::string& program, const std::string& version);

/// darvelo-cmd's text for --help.
const char* companionHelpText();

}  // namespace darvelo
