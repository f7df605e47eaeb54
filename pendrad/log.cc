/*
 * Sends log lines to standard error, through one process-wide queue while a writer thread runs and
 * directly otherwise. Log and LogAsIs push lines, and LogWriter's lifetime starts and stops the
 * thread.
 */
#include "pendrad/log.h"

#include <condition_variable>
#include <deque>
#include <iostream>
#include <mutex>
#include <thread>

namespace pendrad {

namespace {

class LogQueue {
 public:
  static LogQueue& Instance() {
    static LogQueue queue;
    return queue;
  }

  // Needs the earlier writer to be stopped first: assigning to a std::thread that is still
  // joinable ends the process.
  void Start(size_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    capacity_ = capacity;
    stopping_ = false;
    running_ = true;
    writer_ = std::thread([this] { Write(); });
  }

  void Stop() {
    std::thread writer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      // The thread is moved out under the lock but joined without it, because Write needs the
      // mutex to finish.
      writer.swap(writer_);
    }
    ready_.notify_all();
    if (writer.joinable()) writer.join();
  }

  void Push(std::string line) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!running_) {
      // No writer: before the daemon runs or after it stopped, where a
      // blocking write holds nobody.
      std::cerr << line << std::endl;
      return;
    }
    // No wake-up is needed for a dropped line when the queue is full of others that already gave
    // one.
    if (lines_.size() >= capacity_) {
      ++dropped_;
      return;
    }
    lines_.push_back(std::move(line));
    lock.unlock();
    ready_.notify_one();
  }

 private:
  void Write() {
    std::deque<std::string> batch;
    for (;;) {
      uint64_t dropped = 0;
      bool stopping = false;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !lines_.empty(); });
        // Takes all lines at once, so the slow writing below runs without the lock and Push never
        // waits for it.
        batch.swap(lines_);
        dropped = dropped_;
        dropped_ = 0;
        stopping = stopping_;
        // Cleared in the same locked step that takes the last lines: a line pushed before it is in
        // this batch, and one pushed after it is written by its caller.
        if (stopping && lines_.empty()) running_ = false;
      }
      for (const std::string& line : batch) std::cerr << line << '\n';
      if (dropped > 0) {
        std::cerr << "pendrad: " << dropped << " log lines dropped: standard error did not keep up\n";
      }
      std::cerr.flush();
      batch.clear();
      if (stopping) return;
    }
  }

  // Guards all the fields below.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
  size_t capacity_ = 0;
  uint64_t dropped_ = 0;
  bool running_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace

void Log(const std::string& line) { LogQueue::Instance().Push("pendrad: " + line); }

void LogAsIs(std::string line) { LogQueue::Instance().Push(std::move(line)); }

LogWriter::LogWriter(size_t capacity) { LogQueue::Instance().Start(capacity); }

LogWriter::~LogWriter() { LogQueue::Instance().Stop(); }

}  // namespace pendrad
