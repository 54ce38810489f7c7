// A blocking call the system gives no way to cut short (a name lookup), run so
// that the caller's deadline and interruption still hold: the call runs on a
// thread of its own and the caller stops waiting for it when either comes. The
// call then finishes unseen and its result is dropped. Standard C++ only.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "link/read_rules.h"

namespace quorlen1::link {

// How often a bounded call looks at the interruption while it waits.
constexpr std::chrono::milliseconds kBoundedCallSlice{20};

// work's result, or none when until passed or ended() became true first. work must
// own everything it uses: it may outlive the caller.
template <typename T>
std::optional<T> CallBounded(std::function<T()> work, const Deadline& until,
                             const std::function<bool()>& ended) {
  struct State {
    std::mutex lock;
    std::condition_variable done;
    std::optional<T> result;
  };
  auto state = std::make_shared<State>();
  std::thread([state, work = std::move(work)] {
    T value = work();
    const std::lock_guard<std::mutex> hold(state->lock);
    state->result = std::move(value);
    state->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> hold(state->lock);
  while (!state->result) {
    if (ended() || (until.bounded && Clock::now() >= until.at)) return std::nullopt;
    auto wake = Clock::now() + kBoundedCallSlice;
    if (until.bounded) wake = std::min(wake, until.at);
    state->done.wait_until(hold, wake);
  }
  return std::move(state->result);
}

}  // namespace quorlen1::link
