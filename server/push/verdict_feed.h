// Where a node hears of verdict changes. With one node the server tells its
// own streams when its admin API changes a verdict; nodes that share a
// database learn of every node's changes through a feed instead, and then
// tell their streams of those alone, so that each change is told once.
//
// Start and Stop from one controlling thread; the handlers run on the
// feed's own thread.
#pragma once

#include <functional>
#include <string>

namespace pendra::server {

class VerdictFeed {
 public:
  struct Handlers {
    // A file's verdict changed (the 32 bytes of its hash); its current
    // verdict is in the store.
    std::function<void(const std::string& hash)> changed;
    // Changes may have gone unheard (the feed lost its connection and has
    // it back): every stream must ask again for everything it holds.
    std::function<void()> resync;
  };

  virtual ~VerdictFeed() = default;
  // Returns once the feed hears changes; throws zel::exceptions::error
  // when it cannot.
  virtual void Start(Handlers handlers) = 0;
  // Idempotent; no handler runs after it returns.
  virtual void Stop() = 0;
};

}  // namespace pendra::server
