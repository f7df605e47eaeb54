/*
 * Turns console passwords into Argon2id strings and checks logins against them with libsodium.
 * HashPassword and PasswordMatches both test the length first, then initialize libsodium, then
 * hold one of the process-wide slots for the costly call. NeedsRehash only reads the parameters
 * written in the stored string, so it takes no slot.
 */
#include "server/console/password_hash.h"

#include <sodium.h>

#include <condition_variable>
#include <mutex>

#include "server/console/sodium_init.h"
#include "zel/exceptions/error.h"

namespace pendra::server::console {
namespace {

// libsodium's interactive limits: about 0.1 s and 64 MiB on a server core,
// what a login can wait for; the concurrency bound keeps many at once from
// adding up.
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr size_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

class HashSlots {
 public:
  void Acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested again after every wakeup, so a spurious one, or a slot taken
    // meanwhile by another thread, cannot push in_use_ past the limit.
    free_.wait(lock, [this] { return in_use_ < kConcurrentHashes; });
    ++in_use_;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --in_use_;
    }
    // One freed slot admits one waiter, so waking one is enough.
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  int in_use_ = 0;
};

HashSlots& Slots() {
  static HashSlots* slots = new HashSlots;  // never destroyed: used until exit
  return *slots;
}

// Ties a slot to a scope, so that it is given back on every way out, exceptions included.
class SlotHeld {
 public:
  SlotHeld() { Slots().Acquire(); }
  ~SlotHeld() { Slots().Release(); }
  SlotHeld(const SlotHeld&) = delete;
  SlotHeld& operator=(const SlotHeld&) = delete;
};

bool IsArgon2id(const std::string& stored) {
  static constexpr char kPrefix[] = crypto_pwhash_argon2id_STRPREFIX;
  // STRBYTES counts the terminating NUL, hence the strict bound; the prefix's own NUL is left out
  // of the comparison.
  return stored.size() < crypto_pwhash_STRBYTES && stored.compare(0, sizeof(kPrefix) - 1, kPrefix) == 0;
}

}  // namespace

std::string HashPassword(const std::string& password) {
  if (password.size() > kMaxPasswordBytes) {
    throw zel::exceptions::error(87, "pendra::server::console::HashPassword: The password is longer than %zu bytes.",
                                 kMaxPasswordBytes);
  }
  InitializeSodium();
  char out[crypto_pwhash_STRBYTES];
  int result;
  {
    SlotHeld slot;
    result = crypto_pwhash_str_alg(out, password.data(), password.size(), kOpsLimit, kMemLimit,
                                   crypto_pwhash_ALG_ARGON2ID13);
  }
  if (result != 0) {
    throw zel::exceptions::error(8, "%s",
                                 "pendra::server::console::HashPassword: Not enough memory for the password's hash.");
  }
  return out;
}

bool PasswordMatches(const std::string& stored, const std::string& password) {
  if (password.size() > kMaxPasswordBytes || !IsArgon2id(stored)) return false;
  InitializeSodium();
  SlotHeld slot;
  return crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()) == 0;
}

bool NeedsRehash(const std::string& stored) {
  if (!IsArgon2id(stored)) return true;
  InitializeSodium();
  return crypto_pwhash_str_needs_rehash(stored.c_str(), kOpsLimit, kMemLimit) != 0;
}

}  // namespace pendra::server::console
