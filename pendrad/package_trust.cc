#include "pendrad/package_trust.h"

#include "pendrad/log.h"

namespace pendrad {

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
  // and is read at the next check.
  stamp_ = stamp;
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
