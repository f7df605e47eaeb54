// The fuzz targets: what the module reads from outside, fed with any bytes.
// Each target must neither crash nor throw anything but the module's own
// error, and checks a property of what it accepted; a broken property aborts.
//
// The libFuzzer programs of this folder call one target each; the corpus
// test (tests/fuzz_corpus_test.cc) replays the corpora through the same
// functions in every build. The targets keep process-wide state (a private
// temporary folder, one module object) and run on one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::fuzz {

// An entry file's bytes, loaded with PendraEntry::LoadFromFile; an entry
// that loads must survive a save and a load, and its JSON record a parse.
void EntryFile(const uint8_t* data, size_t size);

// Text for ReadEntriesFromJson and EntryFromJson (the first byte chooses
// UTF-8 or raw wide characters, so that lone surrogates and values beyond
// Unicode reach them); every entry they make must survive its own text.
void EntryJson(const uint8_t* data, size_t size);

// A response envelope as the Vesk client parses it, and its body decoded by
// DecodeResultAnswer; a body is also decoded directly under the status its
// first byte chooses. A decoded classification is always a verdict.
void ServiceAnswer(const uint8_t* data, size_t size);

// A name in the pendra folder, decoded as the folder sweep decodes it; a
// name accepted as a 32-byte hash is the hash's own lower- or upper-case
// hexadecimal text, and the entry path built from that hash stays directly
// inside the folder.
void EntryFileName(const uint8_t* data, size_t size);

}  // namespace zel::fuzz
