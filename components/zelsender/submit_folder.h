// The submit folder as the submitter sees it: request files are claimed one
// at a time by moving them into a hidden ".sending" subfolder with a name of
// the claiming process's own, so several submitters started at once never
// take the same file. A claimed file goes back to the folder when it could
// not be sent, is deleted once the back end accepted it, and moves into a
// ".rejected" subfolder when it can never be sent. Only names ending in
// ".submit" directly in the folder are taken: the module writes a request
// elsewhere and gives it that name once it is complete.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zelsender {

struct ClaimedFile {
  std::wstring original;  // where it waited
  std::wstring claimed;   // where it is while this process sends it
};

class SubmitFolder {
 public:
  explicit SubmitFolder(std::wstring folder);

  // The waiting request files (".submit"), in name order.
  std::vector<std::wstring> Waiting() const;
  // Moves the file out of others' reach; empty when another submitter was
  // faster or the file is gone.
  std::optional<ClaimedFile> Claim(const std::wstring& file);
  // Gives the file back for the next launch.
  void Release(const ClaimedFile& file);
  // Deletes a file the back end accepted.
  void Done(const ClaimedFile& file);
  // Sets aside, under its waiting name in ".rejected", a file that can never
  // be sent, out of every later launch's way. False when it could not move.
  bool Reject(const ClaimedFile& file);
  // Claims left by submitters that died are given back this long after they
  // were claimed.
  void ReleaseStaleClaims(std::chrono::system_clock::duration age);

 private:
  std::wstring folder_;
  std::wstring sending_;
  std::wstring rejected_;
  std::wstring claimant_;  // this process's own part of its claimed names
};

}  // namespace zelsender
