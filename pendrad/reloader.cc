/*
 * Runs one worker thread that sleeps until a reload is requested, the trust check interval passes
 * or the object is destroyed. RequestReload only sets a flag under the mutex and wakes the thread;
 * Run takes the flag and does the work with the mutex released. Reload then replaces the shared
 * configuration and refreshes what was derived from it.
 */
#include "pendrad/reloader.h"

#include <exception>
#include <utility>

#include "pendrad/log.h"
#include "pendrad/platform/service_notify.h"

namespace pendrad {

Reloader::Reloader(std::string config_path, RunningConfig& running, std::atomic<bool>& failure_answer,
                   DecisionCache& cache, PackageTrust& trust)
    : config_path_(std::move(config_path)),
      running_(running),
      failure_answer_(failure_answer),
      cache_(cache),
      trust_(trust),
      thread_([this] { Run(); }) {}

Reloader::~Reloader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Reloader::RequestReload() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reload_ = true;
  }
  wake_.notify_all();
}

void Reloader::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, kTrustCheckInterval, [this] { return stopping_ || reload_; });
    if (stopping_) return;
    // Cleared before the work starts: requests made until now merge into one reload, and one that
    // arrives during it causes another.
    const bool reload = std::exchange(reload_, false);
    lock.unlock();
    if (reload) {
      // systemd waits for the reload to end, whether it took or not.
      platform::NotifyReloading();
      Reload();
      platform::NotifyReloaded();
    } else {
      trust_.Refresh(false);
    }
    lock.lock();
  }
}

void Reloader::Reload() {
  // Loaded into a local, so that a failure leaves the running configuration untouched.
  Config loaded;
  try {
    loaded = LoadConfig(config_path_);
  } catch (const std::exception& e) {
    Log(std::string("cannot reload the configuration: ") + e.what() + "; keeping the running configuration");
    return;
  }
  const std::shared_ptr<const Config> running = running_.get();
  // Compared before KeepRestartKeys puts the running values back, which would hide the
  // differences.
  for (const std::string& key : KeysThatNeedARestart(*running, loaded)) {
    Log("reload: " + key + " changed; it takes effect when pendrad starts again");
  }
  loaded = KeepRestartKeys(*running, std::move(loaded));
  // The mode and folder are copied out here because Set below moves loaded away.
  const std::string mode = loaded.mode == Mode::lockdown ? "lockdown" : "monitor";
  const std::string admin_folder = loaded.dpkg_admin_folder;
  failure_answer_ = !loaded.fail_closed;
  running_.Set(std::move(loaded));
  trust_.SetFolder(admin_folder);
  trust_.Refresh(true);
  // Cached decisions were taken by the rules and the mode replaced now.
  cache_.Clear();
  Log("reloaded " + config_path_ + ": mode " + mode);
}

}  // namespace pendrad
