/*
 * Accepts status clients one at a time on a thread that lives as long as the object. Run waits for
 * a client in short turns and passes it to Serve, which checks the user before it builds the
 * document; Run then closes the client, also after an exception.
 */
#include "pendrad/status_server.h"

#include <exception>

#include "pendrad/log.h"

namespace pendrad {

const char kStatusRefusal[] = "refused: only root may read pendrad's status";

namespace {

constexpr int kClientTimeoutMs = 1000;
// How soon a stop request is seen.
constexpr int kAcceptWaitMs = 200;

}  // namespace

// thread_ is declared last, so that Run starts only when the members it uses are set up.
StatusServer::StatusServer(const std::string& path, std::function<std::string()> document)
    : listener_(path),
      document_(std::move(document)),
      own_uid_(platform::EffectiveUserId()),
      thread_([this] { Run(); }) {}

StatusServer::~StatusServer() {
  stopping_ = true;
  // Waits for Run to finish its client or its accept turn, before the members it uses are
  // destroyed.
  thread_.join();
}

void StatusServer::Run() {
  while (!stopping_) {
    const int client = listener_.Accept(kAcceptWaitMs);
    if (client < 0) continue;
    // An exception that left the thread's function would end the whole daemon.
    try {
      Serve(client);
    } catch (const std::exception& e) {
      Log(std::string("cannot serve the status: ") + e.what());
    }
    platform::CloseClient(client);
  }
}

void StatusServer::Serve(int client) {
  uint32_t uid = UINT32_MAX;  // unknown: refused
  if (!platform::PeerUserId(client, &uid) || (uid != 0 && uid != own_uid_)) {
    platform::SendWithin(client, std::string(kStatusRefusal) + "\n", kClientTimeoutMs);
    Log("refused the status to user " + std::to_string(uid));
    return;
  }
  if (!platform::SendWithin(client, document_(), kClientTimeoutMs)) {
    Log("dropped a status client that did not take its answer within " + std::to_string(kClientTimeoutMs) + " ms");
  }
}

}  // namespace pendrad
