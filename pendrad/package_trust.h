// The package database the decisions use, read again when dpkg changed it
// (its info folder's or diversions file's time moved: checked every
// kTrustCheckInterval and on SIGHUP). A read that fails keeps the running
// database, so that a package upgrade caught half-way never takes the
// trust of every file away. Safe from any thread; Refresh reads files and
// must not run on the thread that reads fanotify events.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "pendrad/package_database.h"

namespace pendrad {

constexpr std::chrono::seconds kTrustCheckInterval(2);

class PackageTrust {
 public:
  // An empty folder trusts nothing.
  explicit PackageTrust(const std::string& admin_folder);

  // Reads the database if its stamp changed since the last read, or at once
  // with `force`.
  void Refresh(bool force);
  // The next Refresh reads the new folder; an empty one trusts nothing at once.
  void SetFolder(const std::string& admin_folder);

  // The running database; null when none was ever read.
  std::shared_ptr<const PackageDatabase> database();

 private:
  std::mutex refresh_mutex_;  // one read at a time
  std::string folder_;        // under refresh_mutex_
  PackageDatabaseStamp stamp_;
  std::mutex mutex_;  // held only to take or swap the pointer
  std::shared_ptr<const PackageDatabase> database_;
};

}  // namespace pendrad
