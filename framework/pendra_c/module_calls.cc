// The module's operations behind the C interface: each checks its arguments,
// converts them to the module's types and calls the module's C++ interface
// under Guarded.
#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "framework/pendra_c/arguments.h"
#include "framework/pendra_c/call_status.h"
#include "framework/pendra_c/handles.h"
#include "framework/pendra_c/output_buffers.h"
#include "zel/pendra/pendra_c.h"
#include "zel/pendra/pendra_module.h"

using zel::pendra_c::ClassificationArgument;
using zel::pendra_c::Guarded;
using zel::pendra_c::HashArgument;
using zel::pendra_c::PutText;
using zel::pendra_c::Require;
using zel::pendra_c::RequireData;
using zel::pendra_c::TextArgument;

namespace {

// Throws through Require when the handle is NULL, so it may run only inside Guarded, which turns
// the refusal into a status. The reference is borrowed from the handle, which the host must not
// release until the call has returned.
zel::pendra::IPendraModule& ModuleOf(pendra_module* module) {
  Require(module, "module");
  return *module->module;
}

// Checks an output pointer and clears what it points at, so that a failure
// leaves it empty.
template <typename T>
T& Output(T* out, const char* name) {
  // The pointer is checked before the write below, and `name` is what the host reads in the
  // message, as in "entry is NULL".
  Require(out, name);
  *out = T();
  return *out;
}

// An empty reference becomes NULL rather than a handle that holds nothing, so "no entry" reaches
// the host as PENDRA_OK with a NULL handle.
pendra_entry* NewHandle(zel::pendra::EntryRef entry) {
  return entry ? new pendra_entry{std::move(entry)} : nullptr;
}

}  // namespace

pendra_status pendra_module_acquire(pendra_module** module, pendra_error* error) {
  return Guarded(error, [&] {
    // Cleared before the module is acquired, so that a failure there leaves the host a NULL it may
    // pass to pendra_module_release.
    Output(module, "module");
    *module = new pendra_module{zel::pendra::detail::AcquirePendraModule()};
  });
}

// Drops this handle's reference only; the module lives on while another reference holds it. NULL
// is accepted, since deleting it does nothing.
void pendra_module_release(pendra_module* module) { delete module; }

pendra_status pendra_initialize(pendra_module* module, const char* id1, size_t id1_length, const char* id2,
                                size_t id2_length, const char* id3, size_t id3_length, pendra_error* error) {
  return Guarded(error, [&] {
    zel::pendra::IPendraModule& target = ModuleOf(module);
    // The three texts are converted before Initialize is entered, so one bad id means that nothing
    // is initialized. C++ does not fix the order among them: with two bad ids, either may be the
    // one named in the message.
    target.Initialize(TextArgument(id1, id1_length, "id1"), TextArgument(id2, id2_length, "id2"),
                      TextArgument(id3, id3_length, "id3"));
  });
}

pendra_status pendra_add_file(pendra_module* module, const uint8_t* hash, size_t hash_length, const char* path,
                              size_t path_length, uint64_t file_size, const char* signer, size_t signer_length,
                              pendra_entry** entry, pendra_error* error) {
  return Guarded(error, [&] {
    // The entry output is optional here, so it is cleared by hand: Output would refuse the NULL of
    // a host that wants no handle.
    if (entry != nullptr) *entry = nullptr;
    zel::pendra::IPendraModule& target = ModuleOf(module);
    // Converted in a statement of its own, so a bad hash is reported ahead of a bad path or
    // signer.
    const zel::pendra::Hash key = HashArgument(hash, hash_length);
    zel::pendra::EntryRef added = target.AddFile(key, TextArgument(path, path_length, "path"), file_size,
                                                 TextArgument(signer, signer_length, "signer"));
    if (entry != nullptr) *entry = NewHandle(std::move(added));
  });
}

pendra_status pendra_send_file_to_server(pendra_module* module, const uint8_t* hash, size_t hash_length,
                                         const uint8_t* data, uint32_t size, pendra_error* error) {
  return Guarded(error, [&] {
    zel::pendra::IPendraModule& target = ModuleOf(module);
    const zel::pendra::Hash key = HashArgument(hash, hash_length);
    // NULL is refused only together with a nonzero size: NULL with 5 fails, NULL with 0 goes on to
    // the module as an empty submission.
    RequireData(data, size, "data");
    target.SendFileToServer(key, data, size);
  });
}

pendra_status pendra_enable_file(pendra_module* module, const uint8_t* hash, size_t hash_length,
                                 pendra_error* error) {
  // C++17 evaluates the object of a call before its arguments, so a NULL module is reported ahead
  // of a bad hash, just as in the functions that name `target` first.
  return Guarded(error, [&] { ModuleOf(module).EnableFile(HashArgument(hash, hash_length)); });
}

pendra_status pendra_resolve_file(pendra_module* module, const uint8_t* hash, size_t hash_length,
                                  int32_t classification, pendra_error* error) {
  return Guarded(error, [&] {
    zel::pendra::IPendraModule& target = ModuleOf(module);
    const zel::pendra::Hash key = HashArgument(hash, hash_length);
    // The host's integer is checked before it becomes the module's type: 0 to 3 pass, while -1 and
    // 4 are refused and ResolveFile is not called.
    target.ResolveFile(key, ClassificationArgument(classification));
  });
}

pendra_status pendra_remove_file(pendra_module* module, const uint8_t* hash, size_t hash_length,
                                 pendra_error* error) {
  return Guarded(error, [&] { ModuleOf(module).RemoveFile(HashArgument(hash, hash_length)); });
}

pendra_status pendra_on_push_notification(pendra_module* module, pendra_error* error) {
  return Guarded(error, [&] { ModuleOf(module).OnPushNotification(); });
}

pendra_status pendra_find_entry(pendra_module* module, const uint8_t* hash, size_t hash_length,
                                pendra_entry** entry, pendra_error* error) {
  return Guarded(error, [&] {
    // Runs ahead of the module and hash checks, so the host's pointer is NULL after those refusals
    // too and no stale handle can be released twice.
    Output(entry, "entry");
    zel::pendra::IPendraModule& target = ModuleOf(module);
    *entry = NewHandle(target.FindEntry(HashArgument(hash, hash_length)));
  });
}

pendra_status pendra_get_entry(pendra_module* module, const uint8_t* hash, size_t hash_length,
                               pendra_entry** entry, pendra_error* error) {
  return Guarded(error, [&] {
    Output(entry, "entry");
    zel::pendra::IPendraModule& target = ModuleOf(module);
    *entry = NewHandle(target.GetEntry(HashArgument(hash, hash_length)));
  });
}

pendra_status pendra_entry_from_json(pendra_module* module, const char* json, size_t json_length,
                                     pendra_entry** entry, pendra_error* error) {
  return Guarded(error, [&] {
    Output(entry, "entry");
    zel::pendra::IPendraModule& target = ModuleOf(module);
    *entry = NewHandle(target.EntryFromJson(TextArgument(json, json_length, "json")));
  });
}

pendra_status pendra_is_auto_sandbox_enabled(pendra_module* module, int* enabled, pendra_error* error) {
  return Guarded(error, [&] {
    // The result goes out as an int of exactly 0 or 1. It is 0 after a failure too, so only the
    // status tells "disabled" from "not known".
    Output(enabled, "enabled");
    *enabled = ModuleOf(module).IsAutoSandboxEnabled() ? 1 : 0;
  });
}

pendra_status pendra_is_incidence_server_flag_set(pendra_module* module, int* set, pendra_error* error) {
  return Guarded(error, [&] {
    Output(set, "set");
    *set = ModuleOf(module).IsIncidenceServerFlagSet() ? 1 : 0;
  });
}

pendra_status pendra_write_entries_to_json(pendra_module* module, char** json, size_t* length,
                                           pendra_error* error) {
  return Guarded(error, [&] {
    // Both outputs are checked before the export runs. With a valid `json` and a NULL `length` the
    // call is refused, and `*json` is already NULL by then.
    Output(json, "json");
    Output(length, "length");
    PutText(ModuleOf(module).WriteEntriesToJson(), json, length);
  });
}

pendra_status pendra_read_entries_from_json(pendra_module* module, const char* json, size_t json_length,
                                            pendra_entry*** entries, size_t* count, pendra_error* error) {
  return Guarded(error, [&] {
    Output(entries, "entries");
    Output(count, "count");
    zel::pendra::IPendraModule& target = ModuleOf(module);
    std::vector<zel::pendra::EntryRef> read = target.ReadEntriesFromJson(TextArgument(json, json_length, "json"));
    // An empty list keeps the NULL and 0 set above, a pair that pendra_entries_release accepts.
    if (read.empty()) return;
    // Filled in place, so that a failed allocation half-way leaves nothing
    // behind.
    std::vector<pendra_entry*> handles(read.size(), nullptr);
    // Slots not yet reached are NULL, so the clean-up may delete the whole vector: if the third of
    // five allocations fails, it frees two handles and passes over three NULLs.
    try {
      for (size_t i = 0; i < read.size(); ++i) handles[i] = new pendra_entry{std::move(read[i])};
      // The last step that can fail; copying pointers and setting the outputs cannot throw. The
      // raw allocation must stay paired with the ::operator delete in pendra_entries_release.
      auto** array = static_cast<pendra_entry**>(::operator new(handles.size() * sizeof(pendra_entry*)));
      std::copy(handles.begin(), handles.end(), array);
      *entries = array;
      *count = handles.size();
    } catch (...) {
      for (pendra_entry* handle : handles) delete handle;
      // Passed on so that Guarded still reports the failure to the host.
      throw;
    }
  });
}

// Ends the handles as well as the array, so an entry taken from the array must not also be
// released by itself. `count` must be the number the read reported: a smaller one leaks handles, a
// larger one reads past the array.
void pendra_entries_release(pendra_entry** entries, size_t count) {
  if (entries == nullptr) return;
  for (size_t i = 0; i < count; ++i) delete entries[i];
  ::operator delete(entries);
}
