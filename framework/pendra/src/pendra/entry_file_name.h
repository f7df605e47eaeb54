// Entry file names: the lower-case hexadecimal text of a 32-byte hash,
// directly in the pendra folder. The sweeps over the folder ask here which
// of its files are entries.
//
// Stateless; safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "zel/pendra/pendra_entry.h"

namespace zel::pendra::detail {

// The hash of the entry that the listed file at `path` holds, or an empty
// hash for a file the sweeps skip: a name that is not 32 bytes of
// hexadecimal is skipped silently; on a platform whose file names differ
// by case, a name in another case than the module writes is a foreign
// file, skipped with a log line (its hash's entry file is another file).
// Throws what from_hex throws for a name of even length that is not
// hexadecimal.
Hash ListedEntryHash(const std::wstring& path);

// True for a name as the module writes it, 64 lower-case hexadecimal
// digits, for which ListedEntryHash gives the hash without a log line; the
// sweeps ask ListedEntryHash about every other name.
bool IsEntryFileName(const std::wstring& name);

// The names of the files in the pendra folder `folder`, in ascending order,
// for the sweep `operation` (its qualified name). A missing folder holds
// none; one that cannot be listed throws exceptions::error with the
// listing's code and "<operation>: Cannot list <folder>: <the code's text>",
// as an export or a sweep of nothing would pass for one of no entries.
std::vector<std::string> ListEntryFolder(const std::wstring& folder, const char* operation);

}  // namespace zel::pendra::detail
