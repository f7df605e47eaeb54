// The five signals behind the C interface: each C callback is wrapped in a
// slot of the module's signal that lends it the entry for the call.
//
// Nothing the C side does can throw, and the slot's own work (the path's
// UTF-8 copy) happens before the C function is entered: an allocation
// failure there passes to the module's operation that fired the signal, and
// from there to that operation's caller, never through C frames.
#include <memory>
#include <string>
#include <utility>

#include "framework/pendra_c/arguments.h"
#include "framework/pendra_c/call_status.h"
#include "framework/pendra_c/handles.h"
#include "framework/utils/text.h"
#include "zel/pendra/pendra_c.h"

using zel::pendra::Classification;
using zel::pendra::EntryRef;
using zel::pendra::IPendraModule;
using zel::pendra_c::Guarded;
using zel::pendra_c::Require;

namespace {

// Subscribes through `subscribe(module)` once every pointer is checked. The
// handle is allocated first, so that no subscription is left without one.
template <typename Callback, typename Subscribe>
pendra_status Connect(pendra_module* module, Callback callback, pendra_connection** connection,
                      pendra_error* error, Subscribe subscribe) {
  return Guarded(error, [&] {
    Require(connection, "connection");
    *connection = nullptr;
    Require(module, "module");
    if (callback == nullptr) Require(nullptr, "callback");
    auto handle = std::make_unique<pendra_connection>();
    handle->connection = subscribe(*module->module);
    *connection = handle.release();
  });
}

// The entry a callback borrows: a handle on the slot's stack that lives for
// the call.
class BorrowedEntry {
 public:
  explicit BorrowedEntry(const EntryRef& entry) : handle_{entry} {}
  const pendra_entry* get() const { return handle_.entry ? &handle_ : nullptr; }

 private:
  pendra_entry handle_;
};

}  // namespace

pendra_status pendra_connect_file_added(pendra_module* module, pendra_file_added_fn callback, void* user_data,
                                        pendra_connection** connection, pendra_error* error) {
  return Connect(module, callback, connection, error, [=](IPendraModule& target) {
    return target.ConnectFileAdded([callback, user_data](const EntryRef& entry, const std::wstring& path) {
      const std::string text = zel::to_narrow(path);
      const BorrowedEntry borrowed(entry);
      callback(user_data, borrowed.get(), text.c_str(), text.size());
    });
  });
}

pendra_status pendra_connect_file_enabled(pendra_module* module, pendra_file_enabled_fn callback, void* user_data,
                                          pendra_connection** connection, pendra_error* error) {
  return Connect(module, callback, connection, error, [=](IPendraModule& target) {
    return target.ConnectFileEnabled([callback, user_data](const EntryRef& entry) {
      const BorrowedEntry borrowed(entry);
      callback(user_data, borrowed.get());
    });
  });
}

pendra_status pendra_connect_file_resolved(pendra_module* module, pendra_file_resolved_fn callback,
                                           void* user_data, pendra_connection** connection, pendra_error* error) {
  return Connect(module, callback, connection, error, [=](IPendraModule& target) {
    return target.ConnectFileResolved([callback, user_data](const EntryRef& entry, Classification classification) {
      const BorrowedEntry borrowed(entry);
      callback(user_data, borrowed.get(), static_cast<int32_t>(classification));
    });
  });
}

pendra_status pendra_connect_file_removed(pendra_module* module, pendra_file_removed_fn callback, void* user_data,
                                          pendra_connection** connection, pendra_error* error) {
  return Connect(module, callback, connection, error, [=](IPendraModule& target) {
    return target.ConnectFileRemoved([callback, user_data](const EntryRef& entry) {
      const BorrowedEntry borrowed(entry);
      callback(user_data, borrowed.get());
    });
  });
}

pendra_status pendra_connect_file_timed_out(pendra_module* module, pendra_file_timed_out_fn callback,
                                            void* user_data, pendra_connection** connection, pendra_error* error) {
  return Connect(module, callback, connection, error, [=](IPendraModule& target) {
    return target.ConnectFileTimedOut([callback, user_data](const EntryRef& entry) {
      const BorrowedEntry borrowed(entry);
      callback(user_data, borrowed.get());
    });
  });
}

void pendra_connection_release(pendra_connection* connection) {
  // Destroying the module's connection disconnects it.
  delete connection;
}
