// What pendra-server and its analysis workers say to each other over the
// worker's socket: length-prefixed messages, little-endian.
//   server -> worker: scan (text: the sample's path)
//   worker -> server: ready, or cannot_start (text: why), once at start;
//                     then per scan, results (the records of one analyzer,
//                     in the analyzers' order) for each, and done (text
//                     "ending" when the worker ends after this sample).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/store/store.h"

namespace pendra::server {

enum class WorkerMessageKind : uint8_t { ready = 1, cannot_start = 2, scan = 3, results = 4, done = 5 };

struct WorkerMessage {
  WorkerMessageKind kind = WorkerMessageKind::ready;
  std::string text;
  std::vector<AnalysisRecord> records;  // analyzer, outcome, match, verdict, detail
};

// Messages larger than this are refused as malformed.
constexpr uint32_t kMaxWorkerMessageBytes = 16u << 20;

std::string EncodeWorkerMessage(const WorkerMessage& message);

// Takes the first whole message off the front of `buffer`; nullopt while
// it holds only part of one. Throws std::invalid_argument, saying what is
// wrong, for bytes that are no message.
std::optional<WorkerMessage> TakeWorkerMessage(std::string* buffer);

}  // namespace pendra::server
