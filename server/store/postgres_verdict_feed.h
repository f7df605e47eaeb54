// Verdict changes of every node that shares a PostgreSQL database: the
// store notifies the channel below in the transaction that changes a
// verdict, so a change is heard exactly when it is committed, and this feed
// LISTENs on a connection of its own. A lost connection is taken up again
// (every 100 ms at first, then up to every 2 s); once it listens again the
// feed asks for a re-sync, since what was notified in between is gone.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "server/push/verdict_feed.h"

struct pg_conn;

namespace pendra::server {

// The channel PostgresStore notifies, the hash in hexadecimal as payload.
inline constexpr char kVerdictChannel[] = "pendra_verdicts";
// The feed's connections carry this application_name, so an operator can
// tell them from the store's.
inline constexpr char kVerdictFeedApplication[] = "pendra-server verdict feed";

class PostgresVerdictFeed final : public VerdictFeed {
 public:
  // `conninfo` as PostgresStore takes it. `log` receives a line when the
  // connection is lost and when it is back; empty: quiet.
  explicit PostgresVerdictFeed(std::string conninfo, std::function<void(const std::string& line)> log = {});
  ~PostgresVerdictFeed() override;

  PostgresVerdictFeed(const PostgresVerdictFeed&) = delete;
  PostgresVerdictFeed& operator=(const PostgresVerdictFeed&) = delete;

  void Start(Handlers handlers) override;
  void Stop() override;

 private:
  // Connected and listening, or false with the reason.
  bool Listen(std::string* reason);
  void Run();
  // Hands every notification that has arrived to the handler; false when
  // the connection is lost.
  bool Drain(std::string* reason);
  void Log(const std::string& line) const;

  const std::string conninfo_;
  const std::function<void(const std::string&)> log_;
  Handlers handlers_;
  pg_conn* connection_ = nullptr;  // the feed's thread's, once started
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace pendra::server
