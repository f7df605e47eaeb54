#include "pendrad/package_trust.h"

#include <algorithm>
#include <chrono>

#include "pendrad/log.h"

namespace pendrad {

namespace {

constexpr int64_t kSettledNs = 1000000000;

}  // namespace

PackageTrust::PackageTrust(const std::string& admin_folder) : folder_(admin_folder) {}

void PackageTrust::SetFolder(const std::string& admin_folder) {
  {
    std::lock_guard<std::mutex> lock(refresh_mutex_);
    if (folder_ == admin_folder) return;
    folder_ = admin_folder;
    stamp_ = PackageDatabaseStamp();
  }
  if (admin_folder.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    database_.reset();
  }
}

void PackageTrust::Refresh(bool force) {
  std::lock_guard<std::mutex> lock(refresh_mutex_);
  if (folder_.empty()) return;
  const PackageDatabaseStamp stamp = StampOf(folder_);
  if (!force && stamp == stamp_) return;
  // Taken before the read: a change during the read moves the stamp again
  // and is read at the next check. A folder's time has the granularity of
  // the kernel's clock tick: a change made within the same tick as the one
  // read here would leave the stamp as it is, so a stamp that recent is
  // not trusted, and the next check reads again.
  const int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  const bool settled = now_ns - std::max(stamp.info_ns, stamp.diversions_ns) > kSettledNs;
  stamp_ = settled ? stamp : PackageDatabaseStamp{-2, -2};
  try {
    auto database = std::make_shared<const PackageDatabase>(PackageDatabase::Read(folder_));
    Log("trusted packages: " + std::to_string(database->packages()) + " packages, " +
        std::to_string(database->files()) + " files from " + folder_ +
        (database->skipped().empty() ? std::string()
                                     : ", " + std::to_string(database->skipped().size()) +
                                           " lines or files skipped (first: " + database->skipped().front() +
                                           ")"));
    std::lock_guard<std::mutex> swap(mutex_);
    database_ = std::move(database);
  } catch (const std::exception& e) {
    Log(std::string(e.what()) + "; keeping the trusted packages read before");
  }
}

std::shared_ptr<const PackageDatabase> PackageTrust::database() {
  std::lock_guard<std::mutex> lock(mutex_);
  return database_;
}

}  // namespace pendrad
