// The words of the command line with a meaning of their own, besides TEST.
#pragma once

#include <string>
#include <vector>

namespace darvelo {

enum class Word { kNone, kHelp, kVersion, kDryRun };

/// The word that `arguments` are: --help, --version or --dry-run alone on the
/// command line, in any letter case; kNone for anything else.
Word wordOf(const std::vector<std::string>& arguments);

}  // namespace darvelo
