/*
 * Sends encoded messages through TakeWorkerMessage, first arriving in pieces and back to back,
 * then damaged in one place at a time. The first test shows that nothing is taken early and that a
 * following message is left intact. The second starts from a valid message, so each case reaches
 * the check it is meant for.
 */
#include "server/analysis/worker_messages.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace pendra::server {
namespace {

WorkerMessage Results() {
  AnalysisRecord match;
  match.analyzer = "yara";
  match.outcome = AnalysisOutcome::match;
  match.match = "Rule";
  match.verdict = "malicious";
  // The explicit length, 4 + 1 + 4 = 9, keeps the zero byte and what follows; a plain literal
  // would stop after "with".
  match.detail = std::string("with\0zero", 9);
  // Its match, verdict and detail stay empty, which covers texts of length zero.
  AnalysisRecord failed;
  failed.analyzer = "yara";
  failed.outcome = AnalysisOutcome::timed_out;
  return {WorkerMessageKind::results, "", {match, failed}};
}

TEST(WorkerMessagesTest, MessagesComeBackWholeOneAtATimeAndNotBeforeTheirLastByte) {
  const WorkerMessage sent = Results();
  const std::string first = EncodeWorkerMessage(sent);
  const std::string second = EncodeWorkerMessage({WorkerMessageKind::done, "ending", {}});
  std::string buffer;
  // Tries every proper prefix, including those that cut the size field itself.
  for (char c : first.substr(0, first.size() - 1)) {
    buffer.push_back(c);
    EXPECT_FALSE(TakeWorkerMessage(&buffer));
  }
  // The missing byte and the whole second message arrive together, so the first take must remove
  // exactly its own bytes.
  buffer += first.back() + second;
  const std::optional<WorkerMessage> taken = TakeWorkerMessage(&buffer);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->kind, WorkerMessageKind::results);
  ASSERT_EQ(taken->records.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(taken->records[i].analyzer, sent.records[i].analyzer);
    EXPECT_EQ(taken->records[i].outcome, sent.records[i].outcome);
    EXPECT_EQ(taken->records[i].match, sent.records[i].match);
    EXPECT_EQ(taken->records[i].verdict, sent.records[i].verdict);
    EXPECT_EQ(taken->records[i].detail, sent.records[i].detail);
  }
  const std::optional<WorkerMessage> done = TakeWorkerMessage(&buffer);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->kind, WorkerMessageKind::done);
  EXPECT_EQ(done->text, "ending");
  EXPECT_TRUE(buffer.empty());
}

TEST(WorkerMessagesTest, BytesThatAreNoMessageAreRefused) {
  const std::string good = EncodeWorkerMessage(Results());
  // Takes the bytes by value, so `good` stays valid for the other cases.
  const auto with_size = [](std::string bytes, uint32_t size) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((size >> (8 * i)) & 0xff);
    return bytes;
  };
  std::string unknown_kind = good;
  // Offset 4 is the kind, straight after the size.
  unknown_kind[4] = 9;
  std::string unknown_outcome = good;
  unknown_outcome[4 + 1 + 4 + 4] = 7;  // after kind, empty text, count
  // With size 12, the kind, empty text and count use 9 bytes and the first outcome one more,
  // leaving 2 where the analyzer's length needs 4. In the last case the size counts the added
  // "xx", so the message is complete but two bytes remain after its fields.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"over the size limit", with_size(good, kMaxWorkerMessageBytes + 1)},
      {"an unknown kind", unknown_kind},
      {"an unknown outcome", unknown_outcome},
      {"a field past the message's end", with_size(good, 12) + std::string(good.size(), '\0')},
      {"bytes after the fields", with_size(good + "xx", static_cast<uint32_t>(good.size() - 4 + 2))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because the call needs a buffer it may change and the cases are const.
    std::string buffer = c.bytes;
    EXPECT_THROW(TakeWorkerMessage(&buffer), std::invalid_argument);
  }
}

}  // namespace
}  // namespace pendra::server
