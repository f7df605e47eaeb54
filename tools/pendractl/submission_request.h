// The submission request bytes that the host prepares for the submitter: a
// serialised korvo.submission.proto.SubmissionRequest with the file's hash,
// name, size, signer and content.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/pendractl/file_digest.h"

namespace pendractl {

// The most content bytes that a request for the file at `path` of
// `file_size` bytes with this signer can carry: the message library writes
// no message beyond 2 GiB - 1.
uint64_t LargestSubmittableFile(const std::string& path, uint64_t file_size, const std::string& signer);

// "cannot submit PATH: file of N bytes is larger than a request can carry
// (at most M)".
std::string TooLargeToSubmit(const std::string& path, uint64_t size, uint64_t largest);

// Throws InputError when the content is larger than a request can carry.
std::string BuildSubmissionRequest(const FileFacts& facts, const std::string& path,
                                   const std::vector<uint8_t>& content, const std::string& signer);

}  // namespace pendractl
