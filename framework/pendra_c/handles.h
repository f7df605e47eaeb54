// What the C interface's opaque handles hold: each is one C++ reference of
// the module's interface, owned by the handle and ended by its release.
//
// The host sees only the incomplete types of zel/pendra/pendra_c.h. A module
// handle may be used from any thread at once, as the module itself; an entry
// handle is read-only; a connection handle belongs to its releaser.
#pragma once

#include <memory>
#include <utility>

#include "zel/pendra/pendra_c.h"
#include "zel/pendra/pendra_module.h"

struct pendra_module {
  std::shared_ptr<zel::pendra::IPendraModule> module;
};

struct pendra_entry {
  zel::pendra::EntryRef entry;
};

struct pendra_connection {
  zel::pendra::Connection connection;
};
