// A keyboard for tests: arrivals are queued by the test and handed out one
// batch per collect().
#pragma once

#include <deque>
#include <stdexcept>

#include "control/keyboard.h"

namespace darvelo {

class FakeKeyboard final : public KeyboardHost {
 public:
  /// Queues a batch that the next collect() hands out.
  void arrive(KeyArrivals arrivals) { queued_.push_back(std::move(arrivals)); }

  /// Queues a stop or continue that the next takeStops() hands out.
  void stopArrives(StopArrivals arrivals) { stops_.push_back(arrivals); }

  bool eventsWaiting() const noexcept override { return !queued_.empty() || !stops_.empty(); }
  KeyArrivals collect() override {
    if (queued_.empty()) return {};
    KeyArrivals next = std::move(queued_.front());
    queued_.pop_front();
    return next;
  }
  void waitForInput() override {
    // A pause with nothing queued to end it would wait for ever.
    if (queued_.empty()) throw std::logic_error("paused with no key queued to end the pause");
    ++waits;
  }
  bool consoleBothWays() const override { return console; }
  void emptyInput() override { ++inputEmptied; }
  void waitForOneKey() override { ++keyWaits; }
  void suspendForCommand() override { ++suspends; }
  void resumeAfterCommand() override { ++resumes; }
  void restore() override { ++restores; }
  bool breakCameDuringCommand() const override { return breakDuringCommand; }
  StopArrivals takeStops() override {
    if (stops_.empty()) return {};
    const StopArrivals next = stops_.front();
    stops_.pop_front();
    return next;
  }
  void stopUntilContinued() override { ++stopsMade; }
  bool stoppedDuringCommand() const override { return stoppedMeanwhile; }

  bool console = false;
  int waits = 0;
  int keyWaits = 0;
  int inputEmptied = 0;
  int suspends = 0;
  int resumes = 0;
  int restores = 0;
  bool breakDuringCommand = false;  // what breakCameDuringCommand tells
  int stopsMade = 0;
  bool stoppedMeanwhile = false;  // what stoppedDuringCommand tells

 private:
  std::deque<KeyArrivals> queued_;
  std::deque<StopArrivals> stops_;
};

}  // namespace darvelo
