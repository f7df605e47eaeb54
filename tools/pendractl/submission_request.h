// The submission request bytes that the host prepares for the submitter: a
// serialised korvo.submission.proto.SubmissionRequest with the file's hash,
// name, size, signer and content.
#pragma once

#include <string>
#include <vector>

#include "tools/pendractl/file_digest.h"

namespace pendractl {

std::string BuildSubmissionRequest(const FileFacts& facts, const std::string& path,
                                   const std::vector<uint8_t>& content, const std::string& signer);

}  // namespace pendractl
