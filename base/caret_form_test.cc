#include "base/caret_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace darvelo {
namespace {

TEST(CaretForm, ControlBytesAreWrittenAsCatVShowsThem) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"A.ZIP\r", "A.ZIP^M"},
      {"a\nb", "a^Jb"},
      {"\x1b]0;title\x07", "^[]0;title^G"},
      {std::string("\0\x01\x1a\x1f\x7f", 5), "^@^A^Z^_^?"},
      {"tab\there", "tab^Ihere"},
      {"\x80\xff ^ ~ plain", "\x80\xff ^ ~ plain"},  // bytes above 127, a caret itself and printable ones as they are
  };
  for (const Case& c : cases) EXPECT_EQ(caretForm(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace darvelo
