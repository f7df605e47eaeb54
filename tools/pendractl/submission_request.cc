#include "tools/pendractl/submission_request.h"

#include <filesystem>

#include "generated/submission.pb.h"

namespace pendractl {

std::string BuildSubmissionRequest(const FileFacts& facts, const std::string& path,
                                   const std::vector<uint8_t>& content, const std::string& signer) {
  korvo::submission::proto::SubmissionRequest request;
  request.set_hash(facts.sha256.data(), facts.sha256.size());
  request.set_file_name(std::filesystem::path(path).filename().string());
  request.set_file_size(facts.size);
  request.set_content(content.data(), content.size());
  if (!signer.empty()) request.set_signer(signer);
  return request.SerializeAsString();
}

}  // namespace pendractl
