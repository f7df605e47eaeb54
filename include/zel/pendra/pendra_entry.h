// PendraEntryIfc: the read-only view of one entry in pendra, handed to the
// host as std::shared_ptr<const PendraEntryIfc>.
//
// Nothing changes an entry object after it was handed out, so one object may
// be read from any number of threads at once. Time values are in clock units:
// 100 ns since 1970-01-01 00:00 UTC; 0 when the field is absent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zel/mi/exportable.h"
#include "zel/pendra/classification.h"

namespace zel::pendra {

using Hash = std::vector<uint8_t>;

class PendraEntryIfc : public virtual mi::IExportable {
 public:
  virtual Hash GetHash() const = 0;
  virtual std::vector<std::wstring> GetFilePaths() const = 0;
  // Unclassified (-1) while there is no verdict.
  virtual Classification GetClassification() const = 0;
  virtual bool IsEnabled() const = 0;
  virtual int32_t GetInsertedCount() const = 0;
  virtual bool IsOnServer() const = 0;
  // Whether the file should be handed to the submitter (again): not on the
  // server, and never submitted or last submitted over 5 minutes ago.
  virtual bool ShouldSubmit() const = 0;
  virtual int64_t GetCreationTime() const = 0;
  virtual int64_t GetSubmitTime() const = 0;
  virtual int64_t GetExpectedEndTime() const = 0;
  virtual int64_t GetLastStatusCheckTime() const = 0;
  // Bytes; 0 when unknown.
  virtual uint64_t GetFileSize() const = 0;
  virtual std::wstring GetSigner() const = 0;
  // Seconds; 21600 (6 hours) when the service announced none.
  virtual uint32_t GetUsualAnalysisDuration() const = 0;
  // The entry's JSON record, compact, ending with a line break.
  virtual std::wstring ToJson() const = 0;
  // Replaces the whole content with the JSON record in `json`; throws
  // zel::exceptions::error on bad input.
  virtual void ParseJson(const std::wstring& json) = 0;
};

using EntryRef = std::shared_ptr<const PendraEntryIfc>;

}  // namespace zel::pendra
