// The submission request the daemon hands the module for the submitter: a
// korvo.submission.proto.SubmissionRequest with the file's hash, name, size
// and, up to max_submit_bytes, its content.
#pragma once

#include <cstdint>
#include <string>

#include "pendrad/config.h"

namespace pendrad {

// `content` empty: metadata only.
std::string BuildSubmission(const Sha256& hash, const std::string& path, uint64_t size, const std::string& content);

}  // namespace pendrad
