/*
 * Packs worker messages into bytes and takes them back out of a stream buffer. A message is a
 * 4-byte size that does not count itself, a kind byte, a text, a record count and the records;
 * each text has its own 4-byte length. The encoder and TakeWorkerMessage must keep the same field
 * order, as nothing in the bytes names a field. Reader checks bounds before each read and throws
 * when a field runs over.
 */
#include "server/analysis/worker_messages.h"

#include <stdexcept>

namespace pendra::server {
namespace {

// Shifting fixes the byte order whatever the host's is: 300 becomes 2c 01 00 00.
void PutNumber(std::string* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void PutText(std::string* out, const std::string& text) {
  PutNumber(out, static_cast<uint32_t>(text.size()));
  out->append(text);
}

// Keeps a reference to the string, which must outlive the reader and stay unchanged while it is
// used.
class Reader {
 public:
  Reader(const std::string& bytes, size_t at, size_t end) : bytes_(bytes), at_(at), end_(end) {}
  uint8_t Byte() {
    Need(1);
    return static_cast<uint8_t>(bytes_[at_++]);
  }
  uint32_t Number() {
    Need(4);
    uint32_t value = 0;
    // The cast to uint8_t comes first, because a negative char would otherwise spread its sign
    // over the higher bytes.
    for (int i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>(bytes_[at_++])} << (8 * i);
    return value;
  }
  std::string Text() {
    const uint32_t size = Number();
    Need(size);
    std::string text = bytes_.substr(at_, size);
    at_ += size;
    return text;
  }
  bool AtEnd() const { return at_ == end_; }

 private:
  void Need(size_t size) const {
    // at_ never passes end_, so the subtraction cannot wrap, while at_ + size could.
    if (end_ - at_ < size) throw std::invalid_argument("a worker message ends inside a field");
  }
  const std::string& bytes_;
  size_t at_;
  const size_t end_;
};

}  // namespace

std::string EncodeWorkerMessage(const WorkerMessage& message) {
  // Holds the place of the size, which is known only once the fields are written.
  std::string out(4, '\0');
  out.push_back(static_cast<char>(message.kind));
  PutText(&out, message.text);
  PutNumber(&out, static_cast<uint32_t>(message.records.size()));
  for (const AnalysisRecord& record : message.records) {
    out.push_back(static_cast<char>(record.outcome));
    PutText(&out, record.analyzer);
    PutText(&out, record.match);
    PutText(&out, record.verdict);
    PutText(&out, record.detail);
  }
  // A done message with text "ending" has size 1 + 4 + 6 + 4 = 15 and takes 19 bytes in all.
  const uint32_t size = static_cast<uint32_t>(out.size() - 4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((size >> (8 * i)) & 0xff);
  return out;
}

std::optional<WorkerMessage> TakeWorkerMessage(std::string* buffer) {
  if (buffer->size() < 4) return std::nullopt;
  const uint32_t size = Reader(*buffer, 0, 4).Number();
  // Checked before waiting for the body, so an excessive size is refused at once and the caller
  // does not go on buffering for it.
  if (size > kMaxWorkerMessageBytes) throw std::invalid_argument("a worker message is over its size limit");
  if (buffer->size() - 4 < size) return std::nullopt;
  Reader reader(*buffer, 4, 4 + size);
  WorkerMessage message;
  const uint8_t kind = reader.Byte();
  if (kind < 1 || kind > 5) throw std::invalid_argument("a worker message of unknown kind " + std::to_string(kind));
  message.kind = static_cast<WorkerMessageKind>(kind);
  message.text = reader.Text();
  const uint32_t count = reader.Number();
  // The count reserves no memory; one larger than the bytes can hold ends in a throw from the
  // reader.
  for (uint32_t i = 0; i < count; ++i) {
    AnalysisRecord record;
    const uint8_t outcome = reader.Byte();
    if (outcome > 3) throw std::invalid_argument("a worker message with unknown outcome " + std::to_string(outcome));
    record.outcome = static_cast<AnalysisOutcome>(outcome);
    record.analyzer = reader.Text();
    record.match = reader.Text();
    record.verdict = reader.Text();
    record.detail = reader.Text();
    message.records.push_back(std::move(record));
  }
  if (!reader.AtEnd()) throw std::invalid_argument("a worker message has bytes after its fields");
  // Done last, since the reader refers to this buffer; when parsing throws, the buffer is left as
  // it was.
  buffer->erase(0, 4 + size);
  return message;
}

}  // namespace pendra::server
