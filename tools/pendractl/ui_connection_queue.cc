#include "tools/pendractl/ui_connection_queue.h"

#include <utility>

namespace pendractl {
namespace {

thread_local UiConnectionQueue::Connection* current_connection = nullptr;

std::chrono::steady_clock::rep Now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

UiConnectionQueue::Connection* UiConnectionQueue::Current() { return current_connection; }

void UiConnectionQueue::Serving() {
  if (current_connection != nullptr) current_connection->serving = true;
}

void UiConnectionQueue::Waiting() {
  if (current_connection == nullptr) return;
  current_connection->waiting_since = Now();
  current_connection->serving = false;
}

void UiConnectionQueue::enqueue(std::function<void()> connection) {
  if (run_inline_) {
    connection();
    return;
  }
  auto state = std::make_shared<Connection>();
  state->waiting_since = Now();
  std::lock_guard<std::mutex> lock(mutex_);
  ReapLocked();
  // Evicted connections end within a poll of their reads; a flood of new
  // ones must not outrun them without bound.
  if (running_.size() >= 2 * most_ || (running_.size() >= most_ && !EvictLocked())) {
    // Every connection is being answered: this one is closed unread, here,
    // rather than holding one more thread.
    state->evicted = true;
    current_connection = state.get();
    connection();
    current_connection = nullptr;
    return;
  }
  running_.emplace_back();
  Running& running = running_.back();
  running.connection = state;
  running.thread = std::thread([state, &running, connection = std::move(connection)] {
    current_connection = state.get();
    connection();
    current_connection = nullptr;
    running.done = true;
  });
}

void UiConnectionQueue::ReapLocked() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (it->done) {
      it->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

bool UiConnectionQueue::EvictLocked() {
  Connection* oldest = nullptr;
  for (Running& running : running_) {
    Connection& connection = *running.connection;
    if (connection.serving || connection.evicted) continue;
    if (oldest == nullptr || connection.waiting_since < oldest->waiting_since) oldest = &connection;
  }
  if (oldest == nullptr) return false;
  oldest->evicted = true;
  return true;
}

void UiConnectionQueue::shutdown() {
  std::list<Running> running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running.splice(running.end(), running_);
  }
  for (Running& each : running) {
    if (each.thread.joinable()) each.thread.join();
  }
}

}  // namespace pendractl
