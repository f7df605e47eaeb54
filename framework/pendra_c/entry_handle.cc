// The entry handle's reads: one per accessor of PendraEntryIfc, each a
// checked handle, a checked output and the accessor's answer.
#include <utility>

#include "framework/pendra_c/arguments.h"
#include "framework/pendra_c/call_status.h"
#include "framework/pendra_c/handles.h"
#include "framework/pendra_c/output_buffers.h"
#include "zel/pendra/pendra_c.h"

using zel::pendra::PendraEntryIfc;
using zel::pendra_c::Guarded;
using zel::pendra_c::PutText;
using zel::pendra_c::Require;

namespace {

// Stores read(entry) in *out once both pointers are checked; *out is cleared
// first, so that a failure leaves it 0.
template <typename Out, typename Read>
pendra_status ReadEntry(const pendra_entry* entry, Out* out, pendra_error* error, Read read) {
  // The accessor runs inside Guarded too, so an exception from the entry itself ends as a status
  // like a failed check does.
  return Guarded(error, [&] {
    // The output is checked before the handle so that it can be cleared first: a call with a NULL
    // entry fails with the caller's variable already at 0 and not at some old value.
    Require(out, "output");
    *out = Out();
    Require(entry, "entry");
    *out = static_cast<Out>(read(*entry->entry));
  });
}

// The same for an answer handed out in a buffer of its own with its length.
template <typename Out, typename Put>
pendra_status ReadEntryBuffer(const pendra_entry* entry, Out** out, size_t* length, pendra_error* error,
                              Put put) {
  // Works in the same order with two outputs, each cleared as soon as its pointer is checked. When
  // `length` is NULL the buffer pointer is already null, so the caller finds no stale buffer to
  // free.
  return Guarded(error, [&] {
    Require(out, "output");
    *out = nullptr;
    Require(length, "length");
    *length = 0;
    Require(entry, "entry");
    // Reached only with all three pointers set, so the `put` functions below need no checks of
    // their own.
    put(*entry->entry, out, length);
  });
}

}  // namespace

// Makes a second handle from the entry pointer the first one holds. *copy is assigned only after
// the allocation succeeds; if that fails, it stays null and the call returns PENDRA_OUT_OF_MEMORY.
pendra_status pendra_entry_copy(const pendra_entry* entry, pendra_entry** copy, pendra_error* error) {
  return Guarded(error, [&] {
    Require(copy, "copy");
    *copy = nullptr;
    Require(entry, "entry");
    *copy = new pendra_entry{entry->entry};
  });
}

// A NULL handle is accepted, as delete ignores it. Every handle, a copy included, is released once
// and separately, and must not be used afterwards.
void pendra_entry_release(pendra_entry* entry) { delete entry; }

pendra_status pendra_entry_hash(const pendra_entry* entry, uint8_t** hash, size_t* length, pendra_error* error) {
  return ReadEntryBuffer(entry, hash, length, error, [](const PendraEntryIfc& e, uint8_t** out, size_t* size) {
    zel::pendra_c::PutBytes(e.GetHash(), out, size);
  });
}

// The count is the number of paths, not of bytes: PutTexts hands out one pendra_text for each.
pendra_status pendra_entry_file_paths(const pendra_entry* entry, pendra_text** paths, size_t* count,
                                      pendra_error* error) {
  return ReadEntryBuffer(entry, paths, count, error, [](const PendraEntryIfc& e, pendra_text** out, size_t* size) {
    zel::pendra_c::PutTexts(e.GetFilePaths(), out, size);
  });
}

pendra_status pendra_entry_classification(const pendra_entry* entry, int32_t* classification,
                                          pendra_error* error) {
  // The enumerator becomes a plain number through the cast in ReadEntry, for example 2 for
  // Malicious.
  return ReadEntry(entry, classification, error, [](const PendraEntryIfc& e) { return e.GetClassification(); });
}

pendra_status pendra_entry_is_enabled(const pendra_entry* entry, int* enabled, pendra_error* error) {
  // The output is an int, so a true answer arrives as 1 and a false one as 0; the other yes-or-no
  // reads work the same way.
  return ReadEntry(entry, enabled, error, [](const PendraEntryIfc& e) { return e.IsEnabled(); });
}

pendra_status pendra_entry_inserted_count(const pendra_entry* entry, int32_t* count, pendra_error* error) {
  return ReadEntry(entry, count, error, [](const PendraEntryIfc& e) { return e.GetInsertedCount(); });
}

pendra_status pendra_entry_is_on_server(const pendra_entry* entry, int* on_server, pendra_error* error) {
  return ReadEntry(entry, on_server, error, [](const PendraEntryIfc& e) { return e.IsOnServer(); });
}

pendra_status pendra_entry_should_submit(const pendra_entry* entry, int* should_submit, pendra_error* error) {
  return ReadEntry(entry, should_submit, error, [](const PendraEntryIfc& e) { return e.ShouldSubmit(); });
}

pendra_status pendra_entry_creation_time(const pendra_entry* entry, int64_t* time, pendra_error* error) {
  return ReadEntry(entry, time, error, [](const PendraEntryIfc& e) { return e.GetCreationTime(); });
}

// The answer is in clock units, 10000000 to a second, but always a whole number of milliseconds,
// because the entry stores no finer time. It is 0 for an entry that has not been submitted.
pendra_status pendra_entry_submit_time(const pendra_entry* entry, int64_t* time, pendra_error* error) {
  return ReadEntry(entry, time, error, [](const PendraEntryIfc& e) { return e.GetSubmitTime(); });
}

pendra_status pendra_entry_expected_end_time(const pendra_entry* entry, int64_t* time, pendra_error* error) {
  return ReadEntry(entry, time, error, [](const PendraEntryIfc& e) { return e.GetExpectedEndTime(); });
}

pendra_status pendra_entry_last_status_check_time(const pendra_entry* entry, int64_t* time, pendra_error* error) {
  return ReadEntry(entry, time, error, [](const PendraEntryIfc& e) { return e.GetLastStatusCheckTime(); });
}

pendra_status pendra_entry_file_size(const pendra_entry* entry, uint64_t* size, pendra_error* error) {
  return ReadEntry(entry, size, error, [](const PendraEntryIfc& e) { return e.GetFileSize(); });
}

// The lambda's own `out` and `size` are the caller's `signer` and `length`, passed on by
// ReadEntryBuffer once they have been checked and cleared.
pendra_status pendra_entry_signer(const pendra_entry* entry, char** signer, size_t* length, pendra_error* error) {
  return ReadEntryBuffer(entry, signer, length, error, [](const PendraEntryIfc& e, char** out, size_t* size) {
    PutText(e.GetSigner(), out, size);
  });
}

pendra_status pendra_entry_usual_analysis_duration(const pendra_entry* entry, uint32_t* seconds,
                                                   pendra_error* error) {
  return ReadEntry(entry, seconds, error, [](const PendraEntryIfc& e) { return e.GetUsualAnalysisDuration(); });
}

// The JSON text is built anew by this call, so a failure while building it is reported through the
// status, with the outputs still cleared.
pendra_status pendra_entry_to_json(const pendra_entry* entry, char** json, size_t* length, pendra_error* error) {
  return ReadEntryBuffer(entry, json, length, error, [](const PendraEntryIfc& e, char** out, size_t* size) {
    PutText(e.ToJson(), out, size);
  });
}
