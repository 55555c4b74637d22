#include "control/statement_check.h"

#include "console/console.h"

namespace darvelo {

void StatementCheck::take(const KeyArrivals& arrivals) {
  for (const char byte : arrivals.bytes) {
    if (byte == kPrinterEchoKey) {
      console_.setPrinterEcho(!console_.printerEcho());
    } else if (byte == kPauseKey) {
      paused_ = true;  // while paused the pause key does nothing more
    } else if (paused_) {
      paused_ = false;  // any other key leaves the pause and is used up
    } else {
      typeAhead_.push_back(byte);
    }
  }
  for (int i = 0; i < arrivals.interrupts; ++i) {
    if (paused_) {
      paused_ = false;  // a break while paused only leaves the pause
    } else {
      breakPending_ = true;
    }
  }
  if (arrivals.terminate) {
    terminated_ = true;
    breakPending_ = true;
    paused_ = false;
  }
}

bool StatementCheck::followStops() {
  const StopArrivals stops = keyboard_.takeStops();
  if (stops.stopAsked) {
    console_.giveBackForStop();
    keyboard_.stopUntilContinued();
  }
  if (!stops.stopAsked && !stops.continued) return false;
  console_.drawAgainAfterStop();
  return true;
}

void StatementCheck::actOnEvents() {
  followStops();
  take(keyboard_.collect());
  while (paused_) {
    console_.flush();
    keyboard_.waitForInput();
    followStops();
    take(keyboard_.collect());
  }
  if (breakPending_) {
    breakPending_ = false;
    throw BreakStop{};
  }
}

}  // namespace darvelo
