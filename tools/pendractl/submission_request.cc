/*
 * Builds the serialised request for one file and works out how much content fits in it. The limit
 * is found by measuring the same message without its content, so a field added to the builder must
 * also be added to the measurement.
 */
#include "tools/pendractl/submission_request.h"

#include <climits>

#include "generated/submission.pb.h"
#include "tools/pendractl/paths.h"

namespace pendractl {

namespace {

constexpr uint64_t kLargestMessage = INT_MAX;
// The content field's tag and the longest length prefix of a content that
// fits in a message.
constexpr uint64_t kContentFraming = 1 + 5;
constexpr size_t kHashBytes = 32;

}  // namespace

std::string TooLargeToSubmit(const std::string& path, uint64_t size, uint64_t largest) {
  return "cannot submit " + path + ": file of " + std::to_string(size) +
         " bytes is larger than a request can carry (at most " + std::to_string(largest) + ")";
}

uint64_t LargestSubmittableFile(const std::string& path, uint64_t file_size, const std::string& signer) {
  // Only encoded lengths matter here, so zero bytes of a digest's length serve as the hash.
  korvo::submission::proto::SubmissionRequest request;
  request.set_hash(std::string(kHashBytes, '\0'));
  request.set_file_name(FileName(path));
  request.set_file_size(file_size);
  if (!signer.empty()) request.set_signer(signer);
  // If the other fields encode to 100 bytes, rest is 106 and the limit is 2147483647 - 106 =
  // 2147483541.
  const uint64_t rest = request.ByteSizeLong() + kContentFraming;
  // The values are unsigned, so without the zero case a very long name or signer would wrap to a
  // huge limit.
  return rest >= kLargestMessage ? 0 : kLargestMessage - rest;
}

std::string BuildSubmissionRequest(const FileFacts& facts, const std::string& path,
                                   const std::vector<uint8_t>& content, const std::string& signer) {
  // The library would write nothing at all for a larger one.
  const uint64_t largest = LargestSubmittableFile(path, facts.size, signer);
  // Compares the bytes actually held; facts.size affects the limit only through its own encoded
  // length.
  if (content.size() > largest) throw InputError(TooLargeToSubmit(path, content.size(), largest));
  korvo::submission::proto::SubmissionRequest request;
  request.set_hash(facts.sha256.data(), facts.sha256.size());
  request.set_file_name(FileName(path));
  request.set_file_size(facts.size);
  request.set_content(content.data(), content.size());
  if (!signer.empty()) request.set_signer(signer);
  return request.SerializeAsString();
}

}  // namespace pendractl
