#include "cmd/hidden_name.h"

namespace darvelo {

namespace {
constexpr std::string_view kPrefix = ".darvelo-cmd.";
}  // namespace

std::string hiddenNewFileName(std::uint64_t random) { return hiddenNameOf(kPrefix, random); }

bool isHiddenNewFileName(std::string_view name) { return isHiddenNameOf(kPrefix, name); }

}  // namespace darvelo
