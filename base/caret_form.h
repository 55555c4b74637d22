// The one way both programs write a control byte that a line on standard
// error quotes (a name, a sort.dat entry): so that it can neither end the
// line nor move the terminal's cursor.
#pragma once

#include <string>
#include <string_view>

namespace darvelo {

/// `text` with every control byte (below 32, and 127) written as `cat -v`
/// shows it: CR as "^M", ESC as "^[", 127 as "^?"; every other byte as it is.
std::string caretForm(std::string_view text);

}  // namespace darvelo
