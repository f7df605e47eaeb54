#include "pendrad/push_channel.h"

#include <json/json.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

#include "pendrad/hex.h"
#include "pendrad/log.h"

namespace pendrad {

namespace {

constexpr std::chrono::milliseconds kFirstRetry(100);
constexpr std::chrono::milliseconds kLongestRetry(5000);
constexpr std::chrono::milliseconds kWithoutChannelRetry(60000);
// The back end sends a comment every 15 s: a stream silent for three of
// them is gone.
constexpr long kIdleSeconds = 45;

// The back end's name of a verdict, as its events carry it.
std::string NameOf(int32_t verdict) {
  switch (verdict) {
    case zel::pendra::Clean:
      return "clean";
    case zel::pendra::Malicious:
      return "malicious";
    case zel::pendra::Undetermined:
      return "undetermined";
    default:
      return std::string();
  }
}

}  // namespace

PushChannel::PushChannel(const std::string& server, const std::string& fleet_token, const std::string& identity,
                         zel::pendra::IPendraModule& module, Decision& decision, VerdictStore& store,
                         DecisionCache& cache)
    : request_(server, fleet_token),
      target_("/v1/events?identity=" + request_.Escape(identity)),
      module_(module),
      decision_(decision),
      store_(store),
      cache_(cache),
      thread_([this] { Run(); }) {}

PushChannel::~PushChannel() { Stop(); }

void PushChannel::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  request_.Stop();
  if (thread_.joinable()) thread_.join();
}

bool PushChannel::Pause(std::chrono::milliseconds how_long) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !wake_.wait_for(lock, how_long, [this] { return stopping_; });
}

void PushChannel::Tell(const std::string& line) {
  if (line == told_) return;
  told_ = line;
  Log(line);
}

void PushChannel::CheckAll() {
  try {
    module_.OnPushNotification();
  } catch (const std::exception& e) {
    Log(std::string("the check of the entries the push channel asked for failed: ") + e.what());
  }
}

void PushChannel::OnEvent(const std::string& name, const std::string& data) {
  if (name == "overflow") {
    CheckAll();
    return;
  }
  if (name != "verdict") return;
  Json::Value root;
  std::string error;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  Sha256 hash;
  if (!reader->parse(data.data(), data.data() + data.size(), &root, &error) || !root.isObject() ||
      !root["hash"].isString() || !ParseSha256(root["hash"].asString(), &hash)) {
    Log("the push channel sent a verdict event without a SHA-256; ignored");
    return;
  }
  try {
    // The module asks again only for an entry still waiting. A verdict it
    // keeps or forgot is the one pendrad keeps: that is asked for again at
    // the file's next execution.
    const zel::pendra::EntryRef kept = module_.FindEntry(hash);
    if (!kept || kept->GetClassification() != zel::pendra::Unclassified) {
      // Told already (the held check may have asked first): nothing to do.
      const std::optional<StoredVerdict> stored = store_.Find(hash);
      if (!stored || (!stored->timed_out && root["verdict"].isString() &&
                      NameOf(stored->verdict) == root["verdict"].asString())) {
        return;
      }
      if (store_.MarkStale(hash)) {
        cache_.ForgetHash(hash);
        Log("the back end changed the verdict of " + HexOf(hash) + "; asking again at its next execution");
      }
      return;
    }
    // The check's file_resolved stores the verdict and answers what is
    // held; this answers it too when the module had it already.
    const zel::pendra::EntryRef entry = module_.GetEntry(hash);
    if (entry) decision_.ApplyVerdict(hash, entry->GetClassification());
  } catch (const std::exception& e) {
    Log("cannot check " + HexOf(hash) + " after the push channel's verdict: " + e.what());
  }
}

void PushChannel::Run() {
  std::chrono::milliseconds retry = kFirstRetry;
  BackEndRequest::Limits limits;
  limits.idle_seconds = kIdleSeconds;
  limits.max_body_bytes = 64 * 1024;
  for (;;) {
    EventStreamParser parser;
    bool opened = false;
    const BackEndAnswer answer = request_.Get(
        target_, limits,
        [&] {
          opened = true;
          Tell("push channel: open");
          CheckAll();
        },
        [&](const char* data, size_t size) {
          return parser.Feed(data, size, [&](const std::string& name, const std::string& text) { OnEvent(name, text); });
        });
    if (answer.stopped) return;
    std::chrono::milliseconds pause = retry;
    if (opened) {
      retry = kFirstRetry;
      pause = retry;
      Tell("push channel: the stream ended; opening it again");
    } else if (answer.status == 404) {
      pause = kWithoutChannelRetry;
      Tell("push channel: the back end has none (/v1/events answered 404); asking again every minute");
    } else {
      Tell("push channel: " +
           (answer.status != 0 ? "/v1/events answered " + std::to_string(answer.status) : answer.error) +
           "; trying again");
      retry = std::min(retry * 2, kLongestRetry);
    }
    if (!Pause(pause)) return;
  }
}

}  // namespace pendrad
