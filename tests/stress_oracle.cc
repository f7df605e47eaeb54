/*
 * Collects the signals a module fires during an operation and judges them once the operation is
 * over. Begin puts the caller's record in a thread-local pointer, the handlers append events to it
 * without a lock, and End takes it back, checks the events by the kind of operation and adds them
 * to an account that the workers share under one mutex. The account is kept both by generation and
 * by hash, and CheckFinalAccount compares the two views at the end. Broken rules are gathered as
 * text, so a run goes on after a failure.
 */
#include "tests/stress_oracle.h"

#include <algorithm>

#include "framework/utils/text.h"

namespace zel::pendra::stress {
namespace {

// One pointer per thread, shared by all Oracle objects, so a thread can be inside one operation at
// a time. No other thread reaches the record through it, which is why OnSignal appends without the
// mutex.
thread_local OpRecord* current_op = nullptr;

// Later failures are dropped without a trace, so a full list means "at least this many".
constexpr size_t kMaxFailures = 200;

const char* OpName(Op op) {
  switch (op) {
    case Op::add: return "AddFile";
    case Op::send: return "SendFileToServer";
    case Op::enable: return "EnableFile";
    case Op::resolve: return "ResolveFile";
    case Op::remove: return "RemoveFile";
    case Op::push: return "OnPushNotification";
    case Op::find: return "FindEntry";
    case Op::get: return "GetEntry";
    case Op::write_json: return "WriteEntriesToJson";
    case Op::read_json: return "ReadEntriesFromJson";
    case Op::entry_from_json: return "EntryFromJson";
    case Op::connect: return "Connect";
    case Op::initialize: return "Initialize";
    case Op::settings: return "settings queries";
  }
  return "?";
}

// ExpectExactly compares this text with literals such as "resolved:0", so a change of the wording
// must be made there too.
std::string EventText(const Event& event) {
  switch (event.signal) {
    case Signal::added: return "added:" + to_narrow(event.path);
    case Signal::enabled: return "enabled";
    case Signal::resolved: return "resolved:" + std::to_string(event.classification);
    case Signal::removed: return "removed";
    case Signal::timed_out: return "timed_out";
  }
  return "?";
}

// A size above 1 means that something already follows the bracket, so the space goes between
// events: "[timed_out resolved:0]", and "[]" for none.
std::string EventsText(const std::vector<const Event*>& events) {
  std::string text = "[";
  for (const Event* event : events) text += (text.size() > 1 ? " " : "") + EventText(*event);
  return text + "]";
}

// Takes a copy, so the caller's order survives. Comparing two sorted lists ignores order but still
// notices a path that occurs twice in one of them.
std::vector<std::wstring> Sorted(std::vector<std::wstring> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

// Shortened for messages; comparisons use the whole hash, since two hashes may share these 8
// characters.
std::string HashText(const Hash& hash) { return to_narrow(to_hex(hash, true)).substr(0, 8); }

// The handlers capture this, so the oracle must stay alive for as long as the module can signal to
// it.
Oracle::Oracle(IPendraModule& module, int64_t timeout, int64_t retention)
    : timeout_(timeout), retention_(retention) {
  connections_.push_back(module.ConnectFileAdded([this](const EntryRef& entry, const std::wstring& path) {
    OnSignal(Event{Signal::added, entry, path, 0});
  }));
  connections_.push_back(module.ConnectFileEnabled(
      [this](const EntryRef& entry) { OnSignal(Event{Signal::enabled, entry, {}, 0}); }));
  connections_.push_back(module.ConnectFileResolved([this](const EntryRef& entry, Classification c) {
    OnSignal(Event{Signal::resolved, entry, {}, static_cast<int32_t>(c)});
  }));
  connections_.push_back(module.ConnectFileRemoved(
      [this](const EntryRef& entry) { OnSignal(Event{Signal::removed, entry, {}, 0}); }));
  connections_.push_back(module.ConnectFileTimedOut(
      [this](const EntryRef& entry) { OnSignal(Event{Signal::timed_out, entry, {}, 0}); }));
}

// The record stays the caller's and must live until End returns. A second Begin before End would
// replace the first record, so operations can't be nested.
void Oracle::Begin(OpRecord* record) { current_op = record; }

// Runs inside the module's call, so it just stores the event; the checks wait for End, when
// clock_after and threw are known.
void Oracle::OnSignal(Event event) {
  if (current_op == nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    Fail("a signal on a thread outside any operation: " + EventText(event));
    return;
  }
  // Such an event is reported but not stored, so the checks can use event.entry without testing it
  // again.
  if (!event.entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    Fail(Describe(*current_op) + ": a signal without an entry: " + EventText(event));
    return;
  }
  current_op->events.push_back(std::move(event));
}

// The caller must hold mutex_. It is not recursive, so code that already holds it must call this
// and not Report.
void Oracle::Fail(const std::string& text) {
  if (failures_.size() < kMaxFailures) failures_.push_back(text);
}

void Oracle::Report(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  Fail(text);
}

std::vector<std::string> Oracle::failures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

size_t Oracle::signals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return signals_;
}

size_t Oracle::signals(Signal signal) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = by_signal_.find(signal);
  return found == by_signal_.end() ? 0 : found->second;
}

// Holds the paths of captures marked unique_path, including those that threw, from the moment
// their End ran. The result is a copy, usable without the lock.
std::vector<std::wstring> Oracle::PathsOf(const Hash& hash) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = hashes_.find(hash);
  return found == hashes_.end() ? std::vector<std::wstring>() : found->second.all_paths;
}

std::string Oracle::Describe(const OpRecord& record) const {
  std::string text = std::string(OpName(record.op));
  if (!record.hash.empty()) text += " " + HashText(record.hash);
  if (!record.path.empty()) text += " " + to_narrow(record.path);
  if (record.op == Op::resolve) text += " " + std::to_string(record.classification);
  return text;
}

// Call with mutex_ held. The first sight of a signer creates its generation, whichever signal
// brings it. The reference stays valid when others are added, because std::map does not move its
// elements.
Oracle::Generation& Oracle::GenerationOf(const EntryRef& entry) {
  const std::wstring signer = entry->GetSigner();
  if (signer.empty()) Fail("an entry of " + HashText(entry->GetHash()) + " without the signer of its first capture");
  Generation& generation = generations_[signer];
  if (generation.signer.empty()) {
    generation.signer = signer;
    generation.hash = entry->GetHash();
  } else if (generation.hash != entry->GetHash()) {
    Fail("the signer " + to_narrow(signer) + " names entries of two hashes");
  }
  return generation;
}

// Needs a Begin on the same thread first, and the outcome fields of the record filled in. The
// pointer is cleared before the checks, so a signal arriving on this thread later is reported as
// outside any operation.
void Oracle::End() {
  OpRecord& record = *current_op;
  current_op = nullptr;
  // Held to the end of the method: Fail, GenerationOf and CheckCycleEvents all rely on it.
  std::lock_guard<std::mutex> lock(mutex_);
  signals_ += record.events.size();
  for (const Event& event : record.events) ++by_signal_[event.signal];
  if (record.threw) Fail(Describe(record) + " threw: " + record.error);

  std::vector<const Event*> events;
  for (const Event& event : record.events) {
    // A push is exempt because its sweep covers many hashes and its record names none to compare
    // with.
    if (record.op != Op::push && event.entry->GetHash() != record.hash) {
      Fail(Describe(record) + ": " + EventText(event) + " for another hash " + HashText(event.entry->GetHash()));
    }
    events.push_back(&event);
  }
  // True for exactly one event, of the given kind, so the caller may then read events[0]. No event
  // at all gives false without a failure.
  const auto only = [&](Signal signal) {
    if (events.size() > 1 || (events.size() == 1 && events[0]->signal != signal)) {
      Fail(Describe(record) + ": unexpected signals " + EventsText(events));
      return false;
    }
    return events.size() == 1;
  };

  switch (record.op) {
    case Op::add: {
      HashAccount& account = hashes_[record.hash];
      // Stored for every capture, because it is not known here which one created an entry. The
      // final account looks up just the signers that entries kept.
      creator_paths_[record.signer] = record.path;
      if (record.unique_path) account.all_paths.push_back(record.path);
      if (!record.threw) ++account.captures;
      size_t next = 0;
      if (!events.empty() && events[0]->signal == Signal::added) {
        const Event& added = *events[0];
        next = 1;
        const std::vector<std::wstring> paths = added.entry->GetFilePaths();
        const int32_t count = added.entry->GetInsertedCount();
        if (added.path != record.path) Fail(Describe(record) + ": file_added with the path " + to_narrow(added.path));
        if (paths.empty() || paths.back() != record.path) {
          Fail(Describe(record) + ": the saved entry does not end with the captured path");
        }
        // A repeated path raises the count but not the list, so the count may be larger: five
        // captures of two paths give 5 and 2.
        if (count < static_cast<int32_t>(paths.size())) {
          Fail(Describe(record) + ": saved " + std::to_string(paths.size()) + " paths with the count " +
               std::to_string(count));
        }
        // Signers differ between captures, so finding its own signer on the entry tells a capture
        // that it created the entry.
        const bool created = added.entry->GetSigner() == record.signer;
        if (created && (count != 1 || paths.size() != 1)) {
          Fail(Describe(record) + ": a new entry saved with the count " + std::to_string(count));
        }
        if (!created && count < 2) Fail(Describe(record) + ": a further capture saved the count 1");
        Generation& generation = GenerationOf(added.entry);
        // Captures of one generation should save 1, 2, 3 and so on. If two both save 3, one
        // overwrote the other. Testing for 2 rather than more than 1 reports a count once, even if
        // a third capture saves it as well.
        if (++generation.saved_counts[count] == 2) {
          Fail(Describe(record) + ": two captures of the generation " + to_narrow(generation.signer) +
               " saved the count " + std::to_string(count) + " (a lost capture)");
        }
        generation.added_paths.push_back(record.path);
        account.added_paths.push_back(record.path);
      } else if (record.unique_path && !record.threw) {
        // Silence is accepted for a repeated path, but a path never used before must be announced.
        Fail(Describe(record) + ": a capture of a new path without file_added");
      }
      // Whatever follows file_added must be the outcome of one check cycle; without a file_added,
      // that is the whole list.
      CheckCycleEvents(record, std::vector<const Event*>(events.begin() + next, events.end()));
      break;
    }
    case Op::enable:
      if (only(Signal::enabled) && !events[0]->entry->IsEnabled()) {
        Fail(Describe(record) + ": file_enabled with an entry that is not enabled");
      }
      break;
    case Op::resolve:
      if (only(Signal::resolved)) {
        const Event& resolved = *events[0];
        if (resolved.classification != record.classification ||
            resolved.entry->GetClassification() != record.classification) {
          Fail(Describe(record) + ": file_resolved with " + std::to_string(resolved.classification));
        }
        // The check cycle may replace a value outside this range, so each such resolve raises the
        // limit on check_resolutions in the final account by one.
        if (record.classification < Undetermined || record.classification > Suspicious) {
          ++GenerationOf(resolved.entry).out_of_range_resolves;
        }
      }
      break;
    case Op::remove:
      if (only(Signal::removed)) {
        Generation& generation = GenerationOf(events[0]->entry);
        if (++generation.removals > 1) {
          Fail(Describe(record) + ": the generation " + to_narrow(generation.signer) + " was removed again");
        }
        // Kept for the final account, which reads the paths and the count from it.
        generation.removed_entry = events[0]->entry;
      }
      break;
    case Op::get:
      CheckCycleEvents(record, events);
      break;
    case Op::push: {
      std::vector<Hash> seen;
      // Splits the sweep into runs of one hash: events for A, A, B give the ranges [0, 2) and [2,
      // 3). An A after B would start a new run and be found in seen. A run holds at least its
      // first event, so the loop advances.
      for (size_t begin = 0; begin < events.size();) {
        const Hash hash = events[begin]->entry->GetHash();
        size_t end = begin;
        while (end < events.size() && events[end]->entry->GetHash() == hash) ++end;
        if (std::find(seen.begin(), seen.end(), hash) != seen.end()) {
          Fail(Describe(record) + ": one sweep checked " + HashText(hash) + " twice");
        }
        // Hashes without signals leave gaps, but those seen must ascend by their hex text.
        if (!seen.empty() && to_hex(seen.back(), true) > to_hex(hash, true)) {
          Fail(Describe(record) + ": the sweep visited " + HashText(hash) + " out of order");
        }
        seen.push_back(hash);
        CheckCycleEvents(record, std::vector<const Event*>(events.begin() + begin, events.begin() + end));
        begin = end;
      }
      break;
    }
    default:
      if (!events.empty()) Fail(Describe(record) + ": unexpected signals " + EventsText(events));
      break;
  }
}

// Accepts four outcomes: nothing, a removal, a resolution, or a time-out directly followed by its
// resolution. Anything else fails at the end.
void Oracle::CheckCycleEvents(const OpRecord& record, const std::vector<const Event*>& events) {
  if (events.empty()) return;
  const auto is = [&](size_t i, Signal signal) { return events.size() > i && events[i]->signal == signal; };
  const EntryRef& entry = events[0]->entry;
  const std::string what = Describe(record) + " " + HashText(entry->GetHash()) + ": ";

  if (events.size() == 1 && is(0, Signal::removed)) {
    const Classification c = entry->GetClassification();
    if (c < Undetermined || c > Suspicious) Fail(what + "the check cycle removed an unclassified entry");
    // clock_after is read after the call, so it is no earlier than the time the cycle used, if the
    // clock never runs back. The comparison is strict: checked at 100 with a retention of 50, a
    // removal fails at 150 and passes at 151.
    if (!(entry->GetLastStatusCheckTime() + retention_ < record.clock_after)) {
      Fail(what + "the check cycle removed a verdict younger than the retention");
    }
    Generation& generation = GenerationOf(entry);
    if (++generation.removals > 1) {
      Fail(what + "the generation " + to_narrow(generation.signer) + " was removed again");
    }
    generation.removed_entry = entry;
    return;
  }
  if (events.size() == 1 && is(0, Signal::resolved)) {
    const int32_t c = events[0]->classification;
    if (c < Undetermined || c > Malicious) Fail(what + "resolved by the service to " + std::to_string(c));
    if (entry->GetClassification() != c) Fail(what + "file_resolved and the entry disagree");
    ++GenerationOf(entry).check_resolutions;
    return;
  }
  if (events.size() == 2 && is(0, Signal::timed_out) && is(1, Signal::resolved)) {
    if (events[1]->classification != Undetermined || entry->GetClassification() != Undetermined) {
      Fail(what + "a time-out resolved to " + std::to_string(events[1]->classification));
    }
    if (events[1]->entry != entry) Fail(what + "the time-out and its resolution name two entry objects");
    if (!(entry->GetCreationTime() + timeout_ < record.clock_after)) {
      Fail(what + "timed out before the analysis time-out");
    }
    // A time-out counts as one resolution, just like a verdict from the service.
    ++GenerationOf(entry).check_resolutions;
    return;
  }
  Fail(what + "signals no check cycle gives: " + EventsText(events));
}

// Call after the operation has returned, as it reads the events again. It compares whole texts, so
// order and number of signals matter as well as kind.
void Oracle::ExpectExactly(const OpRecord& record, const std::map<Hash, Expect>& expected) {
  std::map<Hash, std::vector<const Event*>> by_hash;
  for (const Event& event : record.events) by_hash[event.entry->GetHash()].push_back(&event);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [hash, events] : by_hash) {
    if (expected.count(hash) == 0) Fail("exact round: signals for " + HashText(hash) + " without an entry");
  }
  for (const auto& [hash, expect] : expected) {
    const auto found = by_hash.find(hash);
    // A hash without events becomes "[]", which is what Expect::nothing wants.
    const std::vector<const Event*> events = found == by_hash.end() ? std::vector<const Event*>() : found->second;
    std::string want;
    switch (expect) {
      case Expect::nothing: want = "[]"; break;
      case Expect::removed: want = "[removed]"; break;
      case Expect::timed_out: want = "[timed_out resolved:0]"; break;
      case Expect::resolved0: want = "[resolved:0]"; break;
      case Expect::resolved1: want = "[resolved:1]"; break;
      case Expect::resolved2: want = "[resolved:2]"; break;
    }
    if (EventsText(events) != want) {
      Fail("exact round: " + HashText(hash) + " got " + EventsText(events) + ", expected " + want);
    }
  }
}

// Must run after the last End. A hash captured five times may have had two generations, removed
// with the counts 3 and 2; their sum must equal the captures that did not throw.
void Oracle::CheckFinalAccount() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<Hash, int64_t> counted;
  std::map<Hash, std::vector<std::wstring>> removed_paths;
  for (const auto& [signer, generation] : generations_) {
    const std::string what = "generation " + to_narrow(signer) + " of " + HashText(generation.hash) + ": ";
    if (generation.added_paths.empty()) Fail(what + "no capture signalled it");
    if (generation.removals != 1 || !generation.removed_entry) {
      Fail(what + "removed " + std::to_string(generation.removals) + " times");
      // Its count and paths stay out of the sums, so its hash may be reported again below.
      continue;
    }
    const EntryRef& entry = generation.removed_entry;
    const std::vector<std::wstring> paths = entry->GetFilePaths();
    // Sorted, because End may run in another order than the module saved the captures.
    if (Sorted(paths) != Sorted(generation.added_paths)) {
      Fail(what + "removed with " + std::to_string(paths.size()) + " paths, its captures signalled " +
           std::to_string(generation.added_paths.size()));
    }
    const auto creator = creator_paths_.find(signer);
    if (paths.empty() || creator == creator_paths_.end() || paths.front() != creator->second) {
      Fail(what + "its first path is not its first capture's");
    }
    if (entry->GetInsertedCount() < static_cast<int32_t>(paths.size())) Fail(what + "fewer captures than paths");
    // One resolution is the normal limit; with two out-of-range resolves it is three.
    if (generation.check_resolutions > 1 + generation.out_of_range_resolves) {
      Fail(what + "the check cycle resolved it " + std::to_string(generation.check_resolutions) + " times");
    }
    counted[generation.hash] += entry->GetInsertedCount();
    removed_paths[generation.hash].insert(removed_paths[generation.hash].end(), paths.begin(), paths.end());
  }
  for (const auto& [hash, account] : hashes_) {
    // The lookup adds a zero for a hash without a properly removed generation, so captures lost
    // entirely are noticed too.
    if (counted[hash] != account.captures) {
      Fail(HashText(hash) + ": " + std::to_string(account.captures) + " captures, the removed entries counted " +
           std::to_string(counted[hash]));
    }
    if (Sorted(account.added_paths) != Sorted(removed_paths[hash])) {
      Fail(HashText(hash) + ": the paths of file_added and of the removed entries differ");
    }
  }
}

}  // namespace zel::pendra::stress
