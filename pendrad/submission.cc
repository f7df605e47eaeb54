/*
 * Serializes a file's hash, name, size and optional content into a protobuf request.
 */
#include "pendrad/submission.h"

#include "generated/submission.pb.h"

namespace pendrad {

std::string BuildSubmission(const Sha256& hash, const std::string& path, uint64_t size, const std::string& content) {
  korvo::submission::proto::SubmissionRequest request;
  request.set_hash(std::string(hash.begin(), hash.end()));
  // Drops the folders: /usr/bin/ls gives ls. Without a slash, npos + 1 is 0 and the whole path
  // stays.
  request.set_file_name(path.substr(path.find_last_of('/') + 1));
  request.set_file_size(size);
  if (!content.empty()) request.set_content(content);
  return request.SerializeAsString();
}

}  // namespace pendrad
