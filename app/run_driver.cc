#include "app/run_driver.h"

#include "base/ascii.h"
#include "console/console.h"
#include "control/statement_check.h"
#include "textio/channel_table.h"

namespace darvelo {

std::string commandLineText(const std::vector<std::string>& arguments) {
  std::string joined;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) joined.push_back(' ');
    joined.append(arguments[i]);
  }
  std::size_t start = joined.find_first_not_of(' ');
  if (start == std::string::npos) start = joined.size();
  std::string text = joined.substr(start);
  const auto end = text.find_first_of(std::string_view("\r\0", 2));
  if (end != std::string::npos) text.resize(end);
  return asciiUpperCased(text);
}

void RunDriver::run(Bytes commandLine) {
  check_();
  testMode_ = 0;
  check_();
  // The text is already upper-cased by its own rule; doing it again changes
  // no byte. It stays: the value it makes takes its room in the text store
  // like every other, and a failure of the store must come at this step.
  if (equal(upperCase(TextValue::make(store_, std::string(commandLine))), kTestWord)) testMode_ = 1;
  check_();
  // Before the screen is drawn, so that a run that waits for another can say so.
  if (testMode_ != 1) phases_.holdBoard();
  check_();
  console_.clearScreen();
  check_();
  console_.setCursor(kBannerRow, kBannerColumn);
  console_.printText(kBanner, Ending::kEndLine);
  check_();
  console_.setCursor(1, 1);
  check_();
  phases_.loadSortTable();
  check_();
  if (testMode_ == 1) {
    phases_.printTableReport();
  } else {
    phases_.scanUploads();
  }
  check_();
  channels_.closeAll();
}

}  // namespace darvelo
