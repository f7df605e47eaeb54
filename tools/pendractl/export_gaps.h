// What an export of the module left out. The module leaves an entry file it
// cannot read out of the text and only logs it; pendractl tells a partial
// export from a whole one by the store's own folder: every entry file there
// whose hash the text lacks is asked for through FindEntry, which throws why
// it cannot be read, or finds that the entry was captured or removed since.
// Only files count: a FIFO, socket or device named like an entry is no
// entry (the module skips it with a log line).
// Stateless; safe from any thread the module is.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "zel/pendra/pendra_module.h"

namespace pendractl {

struct ExportGaps {
  size_t exported = 0;  // the entries in the text
  // One line per entry left out because it cannot be read: "entry <HASH>: <why>".
  std::vector<std::string> unreadable;
};

// Compares the entry files of the store (the pendra folder of the data
// folder in use) with `exported`, the hashes of the text the module just
// wrote. Throws std::runtime_error when the folder cannot be listed; the
// module's errors other than exceptions::error pass.
ExportGaps FindExportGaps(zel::pendra::IPendraModule& module, const std::vector<zel::pendra::Hash>& exported);

// The hashes of the records of an export text as the module writes it
// (compact, each record's "hash" an array of signed bytes): read off the
// text itself, as a tree of a large export would take several times its
// memory. A string of the text holds no unescaped quote, so "hash":[ is
// always a record's key.
std::vector<zel::pendra::Hash> HashesInExport(const std::wstring& text);

// Writes "pendractl: <line>" for each unreadable entry, then
// "pendractl: N of M entries could not be read", to `out`; false, writing
// nothing, when none was left out.
bool TellExportGaps(const ExportGaps& gaps, std::ostream& out);

}  // namespace pendractl
