#include <climits>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/utils/file_content.h"
#include "framework/utils/file_deletion.h"
#include "framework/utils/file_replacement.h"
#include "framework/utils/paths.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/text.h"
#include "zel/exceptions/error.h"

namespace zel::pendra {
namespace {

using exceptions::error;

// SaveToFile replaces an entry file whole and nothing writes one in place,
// so its readers need no lock against writers.
constexpr utils::file_writes kEntryWrites = utils::file_writes::replaced_whole;

// The entry file's folder with its trailing separator, or empty for a bare
// name; both separators count, whichever comes last.
std::wstring FolderOf(const std::wstring& path) {
  const size_t at = path.find_last_of(L"\\/");
  return at == std::wstring::npos ? std::wstring() : path.substr(0, at + 1);
}

// True when every varint of field 3 holds a verdict (0 to 3 in the 32 bits
// the parser keeps): the strict twin would then read the record exactly as
// it was read, and a second parse is not needed. False also for anything the
// scan cannot follow: the twin decides then.
bool OnlyVerdictsInField3(const uint8_t* data, int size) {
  using google::protobuf::internal::WireFormatLite;
  constexpr uint32_t kField3Varint = 3 << 3;
  google::protobuf::io::CodedInputStream input(data, size);
  for (uint32_t tag = input.ReadTag(); tag != 0; tag = input.ReadTag()) {
    if (tag == kField3Varint) {
      uint64_t value = 0;
      if (!input.ReadVarint64(&value)) return false;
      const auto verdict = static_cast<int32_t>(static_cast<uint32_t>(value));
      if (verdict < 0 || verdict > 3) return false;
    } else if (!WireFormatLite::SkipField(&input, tag)) {
      return false;
    }
  }
  return input.ConsumedEntireMessage();
}

bool Parse(const std::vector<uint8_t>& content, gpb::PendraEntry* record) {
  if (content.size() > static_cast<size_t>(INT_MAX)) return false;
  const int size = static_cast<int>(content.size());
  if (!record->ParseFromArray(content.data(), size)) return false;
  if (!record->has_classification() || OnlyVerdictsInField3(content.data(), size)) return true;

  // The record holds any verdict, but a file keeps only 0 to 3 in field 3.
  // The strict twin applies that rule exactly as the library does for a
  // closed enumeration (the last valid value wins; every other value stays,
  // in place, among the unknown fields); take field 3 and the unknown fields
  // from it.
  gpb::StrictPendraEntry strict;
  if (!strict.ParseFromArray(content.data(), size)) return false;
  if (strict.has_classification())
    record->set_classification(strict.classification());
  else
    record->clear_classification();
  record->mutable_unknown_fields()->swap(*strict.mutable_unknown_fields());
  return true;
}

}  // namespace

void PendraEntry::LoadFromFile(const std::wstring& path) { LoadFromContent(path, utils::get_file_content(path, kEntryWrites)); }

bool PendraEntry::LoadFromFileIfPresent(const std::wstring& path) {
  std::vector<uint8_t> content;
  if (!utils::try_get_file_content(path, &content, kEntryWrites)) return false;
  LoadFromContent(path, content);
  return true;
}

bool PendraEntry::LoadFromFileIn(platform::FolderHandle folder, const std::wstring& name, const std::wstring& path,
                                 std::vector<uint8_t>* buffer) {
  if (!utils::try_get_file_content_in(folder, name, path, buffer, kEntryWrites)) return false;
  LoadFromContent(path, *buffer);
  return true;
}

void PendraEntry::LoadFromContent(const std::wstring& path, const std::vector<uint8_t>& content) {
  if (content.empty()) {
    const int32_t code = platform::LastErrorCode();
    const std::string message =
        "zel::pendra::PendraEntry::LoadFromFile: Empty " + to_narrow(path) + " pendra entry file.";
    throw error(code, "%s", message.c_str());
  }
  record_.Clear();
  if (!Parse(content, &record_)) {
    const std::string message =
        "zel::pendra::PendraEntry::LoadFromFile: " + to_narrow(path) + " is not a valid pendra entry file.";
    throw error(-1, "%s", message.c_str());
  }
}

void PendraEntry::SaveToFile(const std::wstring& path) const {
  const size_t size = record_.ByteSizeLong();
  std::string buffer(size, '\0');
  record_.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(buffer.data()));

  // Written in place, a failed save would truncate the entry and lose it; a
  // replacement in one step keeps the previous file until the new one is
  // complete. The staging folder is a subfolder, so listings of the entry
  // folder (files only) never see a temporary file. A file that cannot take
  // the new content's place (another process holds it, it is read-only, its
  // name is too long) is reported as a save in place reports a file that it
  // cannot create.
  const auto message = [&path](utils::replace_step step) {
    const char* what = step != utils::replace_step::write
                           ? "zel::pendra::PendraEntry::SaveToFile: Cannot create "
                           : "zel::pendra::PendraEntry::SaveToFile: Cannot write data to ";
    return what + to_narrow(path) + " file.";
  };
  // A folder is no entry file: the entry path of an empty hash is the entry
  // folder itself. Refused as opening it for writing would refuse it, before
  // a staging folder is made beside it.
  const uint32_t attributes = platform::Env::Current()->GetAttributes(path);
  if (attributes != platform::kInvalidAttributes && (attributes & platform::kAttributeDirectory)) {
    throw error(static_cast<int32_t>(platform::kErrorAccessDenied), "%s",
                message(utils::replace_step::create).c_str());
  }
  utils::write_file_replacing(path, buffer.data(), buffer.size(),
                              utils::join_path(FolderOf(path), kStagingFolderName), message);
}

// On Windows a deleted file that a reader still has open keeps its name
// until the reader closes it, and the name can be neither opened nor
// replaced meanwhile: a capture right after a removal would fail.
bool PendraEntry::DeleteEntryFile(const std::wstring& path) {
  return utils::delete_file_through(path, utils::join_path(FolderOf(path), kStagingFolderName));
}

std::wstring PendraEntry::LockFilePath(const std::wstring& folder) {
  return utils::join_path(utils::join_path(folder, kStagingFolderName), kLockFileName);
}

}  // namespace zel::pendra
