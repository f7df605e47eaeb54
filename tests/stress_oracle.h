// The stress test's own account of what the module must have done.
//
// Every operation of a worker is recorded with the signals it caused: the
// module fires its signals on the thread that called it, so a signal belongs
// to the operation that the thread is inside. A capture's entry (the one in
// file_added) is the object as that capture saved it; a removal's entry is
// the entry as it was deleted. An entry's life from its creation to its
// removal is a generation, named by the signer its first capture passed
// (every capture passes a signer of its own, which only a new entry keeps).
//
// Checked per operation: which signals it may fire, in which order, with
// which values and under which conditions (a time-out only after the
// time-out, a removal by the check cycle only of a verdict older than the
// retention), and that two captures of one generation never saved the same
// count. Checked at the end, once every entry has been removed: every
// generation was removed exactly once; its paths are the paths its
// file_added signals carried; the counts of all generations of a hash add
// up to the hash's successful captures.
//
// Thread-safe: workers call Begin/End from their own threads; the final
// checks run alone.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zel/pendra/pendra_module.h"

namespace zel::pendra::stress {

enum class Op {
  add,
  send,
  enable,
  resolve,
  remove,
  push,
  find,
  get,
  write_json,
  read_json,
  entry_from_json,
  connect,
  initialize,
  settings,
};

enum class Signal { added, enabled, resolved, removed, timed_out };

struct Event {
  Signal signal;
  EntryRef entry;
  std::wstring path;         // added
  int32_t classification = 0;  // resolved
};

struct OpRecord {
  Op op = Op::find;
  Hash hash;
  std::wstring path;     // add
  std::wstring signer;   // add
  bool unique_path = false;
  int32_t classification = 0;  // resolve
  int64_t clock_after = 0;     // the test clock once the call returned
  bool threw = false;
  std::string error;
  std::vector<Event> events;
};

// What one check cycle of an entry must signal, for the exact rounds at the
// end of the test.
enum class Expect { nothing, removed, timed_out, resolved0, resolved1, resolved2 };

class Oracle {
 public:
  // `timeout` and `retention` in clock units.
  Oracle(IPendraModule& module, int64_t timeout, int64_t retention);

  // Makes `record` the calling thread's operation until End.
  void Begin(OpRecord* record);
  // Checks the finished operation and takes it into the account.
  void End();

  // For a round of check cycles whose outcome is known: the signals each
  // hash must get from `record` (a push notification).
  void ExpectExactly(const OpRecord& record, const std::map<Hash, Expect>& expected);

  // The final account; call once all entries are gone.
  void CheckFinalAccount();

  // A broken rule that the caller found itself.
  void Report(const std::string& text);

  // One line per broken rule, at most a few hundred.
  std::vector<std::string> failures() const;
  size_t signals() const;
  size_t signals(Signal signal) const;

  // Paths already captured for `hash`, for repeat captures.
  std::vector<std::wstring> PathsOf(const Hash& hash) const;

 private:
  struct Generation {
    Hash hash;
    std::wstring signer;
    std::vector<std::wstring> added_paths;
    std::map<int32_t, int> saved_counts;  // inserted_count -> captures that saved it
    int removals = 0;
    EntryRef removed_entry;
    int check_resolutions = 0;
    int out_of_range_resolves = 0;
  };
  struct HashAccount {
    int64_t captures = 0;
    std::vector<std::wstring> added_paths;
    std::vector<std::wstring> all_paths;
  };

  void OnSignal(Event event);
  void Fail(const std::string& text);
  Generation& GenerationOf(const EntryRef& entry);
  // Checks one check cycle's signals for `hash`, under the lock.
  void CheckCycleEvents(const OpRecord& record, const std::vector<const Event*>& events);
  std::string Describe(const OpRecord& record) const;

  const int64_t timeout_;
  const int64_t retention_;
  std::vector<Connection> connections_;

  mutable std::mutex mutex_;
  std::map<std::wstring, Generation> generations_;  // by signer
  std::map<Hash, HashAccount> hashes_;
  std::map<std::wstring, std::wstring> creator_paths_;  // signer -> the path captured with it
  std::vector<std::string> failures_;
  size_t signals_ = 0;
  std::map<Signal, size_t> by_signal_;
};

std::string HashText(const Hash& hash);

}  // namespace zel::pendra::stress
