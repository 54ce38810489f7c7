// The viewer's lines without a line: every capture opens an in-memory port
// (tests/support/fake_port.h) that answers with a chosen reply at once, or fails
// to open as a missing, busy or refused port does; and a clock the test moves.
#pragma once
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/raster/font_path.h"
#include "tests/support/fake_port.h"
#include "viewer/capture_worker.h"
#include "viewer/viewer_lines.h"

namespace quorlen1::viewer::testing {

// What every capture of the fake lines meets, and what they saw.
struct FakeBoard {
  std::mutex mutex;
  OpenFailure failure = OpenFailure::None;  // None: the port opens
  std::vector<std::uint8_t> reply;
  bool font = true;  // false: no device font is found (frames are not painted)
  std::shared_ptr<WorkerClock> clock = SteadyWorkerClock();
  std::vector<Clock::time_point> opens;  // every open tried, on clock
  std::atomic<int> captures{0};

  int Opens() {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(opens.size());
  }
  Clock::time_point LastOpen() {
    std::lock_guard<std::mutex> lock(mutex);
    return opens.empty() ? Clock::time_point{} : opens.back();
  }
};

class FakeCapturePorts : public PortSystem {
 public:
  explicit FakeCapturePorts(std::shared_ptr<FakeBoard> board) : board_(std::move(board)) {}
  std::unique_ptr<SerialPort> CreateFile(const std::string& name, OpenError* error) override {
    ++board_->captures;
    std::lock_guard<std::mutex> lock(board_->mutex);
    board_->opens.push_back(board_->clock->Now());
    if (board_->failure != OpenFailure::None) {
      if (error != nullptr) *error = OpenError{board_->failure, ""};
      return nullptr;
    }
    inner_.script.reply = board_->reply;
    return inner_.CreateFile(name, error);
  }
  void Sleep(std::uint32_t ms) override { inner_.Sleep(ms); }

 private:
  std::shared_ptr<FakeBoard> board_;
  quorlen1::testing::FakePortSystem inner_;
};

class FakeLines : public ViewerLines {
 public:
  explicit FakeLines(std::shared_ptr<FakeBoard> board) : board_(std::move(board)) {}
  std::unique_ptr<PortSystem> CapturePorts(ReadProgress) override {
    return std::make_unique<FakeCapturePorts>(board_);
  }
  void Cancel() override { cancelled_ = true; }
  bool TakeCancel() override { return cancelled_.exchange(false); }
  std::string AccessHint(const std::string&) override { return ""; }
  bool StartDemoBoard(const std::vector<std::uint8_t>&, std::string*, std::string* why) override {
    *why = "no demo board here";
    return false;
  }
  std::string FindFont() override { return board_->font ? FindDeviceFont() : ""; }

 private:
  std::shared_ptr<FakeBoard> board_;
  std::atomic<bool> cancelled_{false};
};

// Time stands still until the test moves it; a wait looks again every few ms.
class FakeClock : public WorkerClock {
 public:
  Clock::time_point Now() override { return Clock::time_point(std::chrono::milliseconds(nowMs_.load())); }
  void WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                 Clock::time_point) override {
    wake.wait_for(lock, std::chrono::milliseconds(2));
  }
  void Set(Clock::time_point at) {
    nowMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  }

 private:
  std::atomic<long long> nowMs_{1000000};
};

}  // namespace quorlen1::viewer::testing
