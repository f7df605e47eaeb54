// The samples endpoints send: each stored once, as a file named by its
// SHA-256 in a folder only the service can reach (the layer creates folders
// 0700 and files 0600, so no sample is ever executable). A file appears
// under its name only whole: it is written under a temporary name, made
// durable and renamed. The bytes of all samples are held to a quota.
//
// Safe from any thread; one process owns the folder.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace pendra::server {

enum class SampleOutcome {
  stored,
  already_stored,  // nothing written
  too_large,       // over the size cap: can never be stored
  store_full,      // over the quota now; may fit once samples are removed
  wrong_hash,      // the content's SHA-256 is not the hash
};

class SampleStore {
 public:
  // Creates `folder` (UTF-8) if missing, removes what interrupted writes
  // left, and counts the bytes stored. Throws zel::exceptions::error when
  // the folder cannot be created or read.
  SampleStore(std::string folder, uint64_t max_sample_bytes, uint64_t quota_bytes);

  // Stores `content` as the sample of `hash` (32 raw bytes) unless it is
  // there already. Throws zel::exceptions::error naming the file when it
  // cannot be written; nothing is then left under the sample's name.
  SampleOutcome Put(const std::string& hash, const std::string& content);
  bool Has(const std::string& hash) const;
  // Where the sample of `hash` is (or would be) kept, UTF-8: what the
  // analyzers read.
  std::string SamplePath(const std::string& hash) const;
  uint64_t used_bytes() const;
  uint64_t max_sample_bytes() const { return max_sample_bytes_; }
  uint64_t quota_bytes() const { return quota_bytes_; }

 private:
  std::wstring PathOf(const std::string& name) const;

  const std::string folder_;
  const uint64_t max_sample_bytes_;
  const uint64_t quota_bytes_;
  mutable std::mutex mutex_;  // guards the counts
  uint64_t used_bytes_ = 0;   // stored and reserved by writes in progress
  uint64_t next_temporary_ = 0;
};

}  // namespace pendra::server
