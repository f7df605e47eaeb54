/*
 * Keeps samples as files in one folder and accounts for their bytes against a quota. Put checks
 * the content, reserves its bytes under the lock, writes a temporary file without holding the
 * lock, then renames it to the hash's hexadecimal name; a write that fails returns its
 * reservation. The folder is the only lasting record: the constructor rebuilds the byte count from
 * it, and Has looks at the disk, not at memory.
 */
#include "server/samples/sample_store.h"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "framework/utils/platform/env.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/text.h"
#include "server/protocol/hex_text.h"
#include "zel/exceptions/error.h"

namespace pendra::server {
namespace {

constexpr uint32_t kErrorAlreadyExists = 183;
// Holds characters that are not hexadecimal digits, so a finished sample's name cannot contain it.
constexpr char kTemporaryMark[] = ".partial-";
// Writes go out in pieces the layer's 32-bit sizes can carry.
constexpr size_t kWriteChunk = 1u << 30;

// Returns the 32 raw bytes, or an empty string when the digest fails; that differs from a 32-byte
// hash, so Put then answers wrong_hash.
std::string Sha256(const std::string& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(content.data(), content.size(), digest, &size, EVP_sha256(), nullptr)) return {};
  return std::string(reinterpret_cast<const char*>(digest), size);
}

// Takes the last error before doing anything else that might change it. Callers that clean up
// first must put the code back with SetLastError.
[[noreturn]] void Fail(const char* operation, const char* what, const std::string& path) {
  const uint32_t error = zel::platform::LastError();
  throw zel::exceptions::error(static_cast<int32_t>(error), "pendra::server::SampleStore::%s: Cannot %s %s: %s",
                               operation, what, path.c_str(), zel::platform::ErrorText(error).c_str());
}

}  // namespace

SampleStore::SampleStore(std::string folder, uint64_t max_sample_bytes, uint64_t quota_bytes)
    : folder_(std::move(folder)), max_sample_bytes_(max_sample_bytes), quota_bytes_(quota_bytes) {
  zel::platform::Env* env = zel::platform::Env::Current();
  // A folder that exists already is the usual case at a restart.
  if (!env->CreateDirectory(zel::to_wide(folder_)) && zel::platform::LastError() != kErrorAlreadyExists) {
    Fail("SampleStore", "create the sample folder", folder_);
  }
  std::vector<std::string> names;
  if (!env->ListFileNames(zel::to_wide(folder_), &names)) Fail("SampleStore", "list the sample folder", folder_);
  for (const std::string& name : names) {
    // Leftovers are removed before counting, so they take no quota. Their removal also matters for
    // names: the temporary counter starts at 0 again in each process, and Put creates its files
    // only as new ones.
    if (name.find(kTemporaryMark) != std::string::npos) {
      env->DeleteFile(PathOf(name));  // what a write cut short left
      continue;
    }
    const zel::platform::FileHandle file =
        env->OpenFile(PathOf(name), zel::platform::kGenericRead, zel::platform::kShareRead | zel::platform::kShareWrite,
                      zel::platform::kOpenExisting, 0);
    int64_t size = 0;
    if (file != zel::platform::kInvalidFile && env->GetFileSize(file, &size)) used_bytes_ += static_cast<uint64_t>(size);
    env->CloseFile(file);
  }
}

std::wstring SampleStore::PathOf(const std::string& name) const { return zel::to_wide(folder_ + "/" + name); }

std::string SampleStore::SamplePath(const std::string& hash) const { return folder_ + "/" + ToHex(hash); }

bool SampleStore::Has(const std::string& hash) const {
  return zel::platform::Env::Current()->GetAttributes(PathOf(ToHex(hash))) != zel::platform::kInvalidAttributes;
}

uint64_t SampleStore::used_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_bytes_;
}

// The size is compared before hashing, so oversized content costs no digest. Content already on
// disk is answered before the quota is looked at, so a full store still reports it as
// already_stored.
SampleOutcome SampleStore::Put(const std::string& hash, const std::string& content) {
  if (content.size() > max_sample_bytes_) return SampleOutcome::too_large;
  if (Sha256(content) != hash) return SampleOutcome::wrong_hash;
  if (Has(hash)) return SampleOutcome::already_stored;
  const std::string name = ToHex(hash);
  std::string temporary;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The count includes writes in progress, so concurrent calls cannot together pass the quota.
    // With 20 of 25 bytes used, 10 more are refused while 5 more fit exactly.
    if (used_bytes_ + content.size() > quota_bytes_) return SampleOutcome::store_full;
    used_bytes_ += content.size();
    // Numbered under the lock, so two simultaneous writes of the same hash use different temporary
    // files.
    temporary = name + kTemporaryMark + std::to_string(next_temporary_++);
  }
  const auto give_back = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    used_bytes_ -= content.size();
  };
  zel::platform::Env* env = zel::platform::Env::Current();
  const std::wstring temporary_path = PathOf(temporary);
  const std::string temporary_text = folder_ + "/" + temporary;
  try {
    const zel::platform::FileHandle file = env->OpenFile(temporary_path, zel::platform::kGenericWrite,
                                                         zel::platform::kShareNone, zel::platform::kCreateNew, 0);
    if (file == zel::platform::kInvalidFile) Fail("Put", "create", temporary_text);
    bool written = true;
    // Content of 2.5 GiB goes out as 1, 1 and 0.5 GiB. Empty content skips the loop and gives an
    // empty file.
    for (size_t offset = 0; written && offset < content.size(); offset += kWriteChunk) {
      const auto size = static_cast<uint32_t>(std::min(kWriteChunk, content.size() - offset));
      uint32_t done = 0;
      written = env->WriteFile(file, content.data() + offset, size, &done);
    }
    // Flushed before the rename, so the final name does not appear ahead of its data.
    written = written && env->FlushFile(file);
    // Saved here because closing and deleting may overwrite the last error that Fail reports.
    const uint32_t error = zel::platform::LastError();
    env->CloseFile(file);
    if (!written) {
      env->DeleteFile(temporary_path);
      zel::platform::SetLastError(error);
      Fail("Put", "write", temporary_text);
    }
    // Another request may have stored the same bytes meanwhile: then this
    // copy replaces an identical file and its bytes are not counted twice.
    const bool was_there = Has(hash);
    if (!env->ReplaceFile(temporary_path, PathOf(name))) {
      const uint32_t rename_error = zel::platform::LastError();
      env->DeleteFile(temporary_path);
      zel::platform::SetLastError(rename_error);
      Fail("Put", "rename into place", temporary_text);
    }
    // The rename changes the folder, not the file, so the folder is flushed too.
    env->FlushFolder(zel::to_wide(folder_));
    if (was_there) {
      give_back();
      return SampleOutcome::already_stored;
    }
  } catch (...) {
    // Reached by each Fail above as well as by other exceptions, so the reservation is returned in
    // one place.
    give_back();
    throw;
  }
  return SampleOutcome::stored;
}

}  // namespace pendra::server
