#include "fuzz/fuzz_targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "framework/backend/src/vesk/result_query.h"
#include "framework/pendra/src/pendra/json_text.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/pendra/src/pendra/pendra_module.h"
#include "framework/utils/paths.h"
#include "framework/utils/text.h"
#include "generated/vesk.pb.h"
#include "zel/exceptions/error.h"

namespace zel::fuzz {
namespace {

void Require(bool condition, const char* property) {
  if (condition) return;
  std::fprintf(stderr, "fuzz: broken property: %s\n", property);
  std::abort();
}

// A folder of this process's own, removed at exit.
class PrivateFolder {
 public:
  PrivateFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("pendra-fuzz-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~PrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::wstring File(const char* name) const { return to_wide((path_ / name).string()); }

 private:
  std::filesystem::path path_;
};

const PrivateFolder& Folder() {
  static const PrivateFolder folder;
  return folder;
}

void WriteBytes(const std::wstring& path, const void* data, size_t size) {
  std::ofstream out(std::filesystem::path(to_narrow(path)), std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The first byte chooses how the rest becomes wide text: as UTF-8 (even)
// or as raw wide characters of any value (odd).
std::wstring WideText(const uint8_t* data, size_t size) {
  if (size == 0) return std::wstring();
  if (data[0] % 2 == 0) return to_wide(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  std::wstring text((size - 1) / sizeof(wchar_t), L'\0');
  std::memcpy(text.data(), data + 1, text.size() * sizeof(wchar_t));
  return text;
}

// Reading the accessors of an entry from outside must not fail.
void ReadAll(const pendra::PendraEntryIfc& entry) {
  entry.GetHash();
  entry.GetFilePaths();
  entry.GetClassification();
  entry.IsEnabled();
  entry.GetInsertedCount();
  entry.IsOnServer();
  entry.ShouldSubmit();
  entry.GetCreationTime();
  entry.GetSubmitTime();
  entry.GetExpectedEndTime();
  entry.GetLastStatusCheckTime();
  entry.GetFileSize();
  entry.GetSigner();
  entry.GetUsualAnalysisDuration();
}

// An entry made from JSON text makes the same text again.
void RequireJsonRoundTrip(pendra::detail::PendraModule& module, const pendra::PendraEntryIfc& entry) {
  ReadAll(entry);
  const std::wstring json = entry.ToJson();
  const pendra::EntryRef copy = module.EntryFromJson(json);
  Require(copy->ToJson() == json, "an entry's JSON record does not give the entry back");
}

pendra::detail::PendraModule& Module() {
  static const std::shared_ptr<pendra::detail::PendraModule> module =
      std::make_shared<pendra::detail::PendraModule>();
  return *module;
}

}  // namespace

void EntryFile(const uint8_t* data, size_t size) {
  const std::wstring path = Folder().File("entry");
  const std::wstring copy_path = Folder().File("copy");
  WriteBytes(path, data, size);

  const auto entry = pendra::PendraEntry::CreateEmpty();
  try {
    entry->LoadFromFile(path);
  } catch (const exceptions::error& e) {
    const std::string what = e.what();
    const std::string narrow = to_narrow(path);
    Require(what == "zel::pendra::PendraEntry::LoadFromFile: Empty " + narrow + " pendra entry file." ||
                what == "zel::pendra::PendraEntry::LoadFromFile: " + narrow + " is not a valid pendra entry file.",
            "a load failure without the entry file's message");
    return;
  }
  ReadAll(*entry);
  // A JSON record may hold any verdict, but an entry file gives back only
  // the known ones: anything else reads as no verdict.
  const pendra::Classification classification = entry->GetClassification();
  Require(classification >= pendra::Unclassified && classification <= pendra::Suspicious,
          "an entry file gives a verdict outside -1 to 3");

  // What a save writes loads as the same record, unknown fields and all.
  const std::string saved = entry->record().SerializeAsString();
  if (!saved.empty()) {
    WriteBytes(copy_path, saved.data(), saved.size());
    const auto again = pendra::PendraEntry::CreateEmpty();
    again->LoadFromFile(copy_path);
    Require(again->record().SerializeAsString() == saved, "a saved entry loads differently");
  }

  // Its JSON record parses back into the same record. (A path or a signer
  // that is not UTF-8 comes back with replacement characters: compared as
  // text, the records then agree.) The record writes a time as it is stored,
  // unsigned, but reads only the signed 64-bit range: a time of 2^63 ms or
  // more, which only a damaged or forged file holds, does not come back.
  const std::wstring json = entry->ToJson();
  Require(json == to_wide(pendra::WriteCompactJson(entry->ToJsonValue())),
          "an entry's JSON record is not the text the JSON writer makes of its value");
  const auto from_json = pendra::PendraEntry::CreateEmpty();
  try {
    from_json->ParseJson(json);
  } catch (const exceptions::error&) {
    const pendra::gpb::PendraEntry& r = entry->record();
    constexpr uint64_t kSignedLimit = uint64_t{1} << 63;
    Require(r.creation_time() >= kSignedLimit || r.submit_time() >= kSignedLimit ||
                r.expected_end_time() >= kSignedLimit || r.last_status_check_time() >= kSignedLimit ||
                r.usual_analysis_duration() >= kSignedLimit,
            "an entry's JSON record does not parse back");
    return;
  }
  Require(from_json->ToJson() == json, "an entry's JSON record does not give the entry back");
}

void EntryJson(const uint8_t* data, size_t size) {
  const std::wstring text = WideText(data, size);
  pendra::detail::PendraModule& module = Module();
  try {
    for (const pendra::EntryRef& entry : module.ReadEntriesFromJson(text)) RequireJsonRoundTrip(module, *entry);
  } catch (const exceptions::error&) {
  }
  try {
    const pendra::EntryRef entry = module.EntryFromJson(text);
    RequireJsonRoundTrip(module, *entry);
  } catch (const exceptions::error&) {
  }
}

void ServiceAnswer(const uint8_t* data, size_t size) {
  const auto check = [](uint32_t status, const std::optional<vesk::ResultAnswer>& answer) {
    if (!answer) return;
    Require(answer->status == status, "an answer under another status");
    if (answer->classification) {
      Require(*answer->classification >= pendra::Undetermined && *answer->classification <= pendra::Malicious,
              "a decoded classification that is no verdict");
    }
    if (status != vesk::kStatusResult && status != vesk::kStatusNotFound) {
      Require(!answer->classification && !answer->time && !answer->usual_analysis_duration && !answer->is_on_server,
              "content in an answer of an unknown status");
    }
  };

  // As the Vesk client unwraps a transaction's response.
  korvo::vesk::proto::Response response;
  if (response.ParseFromArray(data, static_cast<int>(size))) {
    const uint32_t status = response.has_status() ? static_cast<uint32_t>(response.status()) : 0;
    check(status, vesk::DecodeResultAnswer(status, response.body()));
  }
  if (size > 0) {
    const uint32_t status = data[0] % 3;
    check(status, vesk::DecodeResultAnswer(status, std::string(reinterpret_cast<const char*>(data + 1), size - 1)));
  }
}

void EntryFileName(const uint8_t* data, size_t size) {
  const std::wstring folder = L"/var/lib/KORVO Software/Korvo/pendra";
  const std::wstring name = WideText(data, size);
  const std::wstring path = utils::join_path(folder, name);
  pendra::Hash hash;
  try {
    hash = from_hex(utils::name_part(path));
  } catch (const std::exception&) {
    return;  // not hexadecimal: the sweep logs it and goes on
  }
  if (hash.size() != 32) return;
  const std::wstring lower = to_hex(hash, true);
  const std::wstring upper = to_hex(hash, false);
  const std::wstring listed = utils::name_part(path);
  Require(listed.size() == 64, "a 32-byte hash from a name that is not 64 characters long");
  for (size_t i = 0; i < listed.size(); ++i) {
    Require(listed[i] == lower[i] || listed[i] == upper[i], "a hash from a name that is not its hexadecimal text");
  }
  const std::wstring entry_path = utils::join_path(folder, lower);
  Require(entry_path == folder + L"/" + lower || entry_path == folder + L"\\" + lower,
          "an entry path outside the pendra folder");
}

}  // namespace zel::fuzz
