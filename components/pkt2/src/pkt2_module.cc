// The process-wide transport module and its factory.
#include <memory>

#include "easy_handle_pool.h"
#include "pkt2_client.h"
#include "framework/utils/platform/never_destroyed.h"
#include "zel/pkt2/pkt2.h"

namespace zel::pkt2 {
namespace {

class Pkt2Module : public IPkt2Module {
 public:
  void CreateClient(std::shared_ptr<IPkt2Client>& client, const std::string& id1, const std::string& id2,
                    const std::string& product, const std::string& version,
                    const std::string& client_identity) override {
    // The module, and so the pool, is never destroyed: the pointer owns nothing.
    client = std::make_shared<Pkt2Client>(std::shared_ptr<EasyHandlePool>(std::shared_ptr<void>(), &pool_), id1,
                                          id2, product, version, client_identity);
  }

  EasyHandlePool& pool() { return pool_; }

 private:
  EasyHandlePool pool_;
};

// Closes the pool's idle handles when the library is unloaded or the
// process exits; whoever still transacts after that gets handles of its own.
struct IdleHandlesClosed {
  Pkt2Module& module;
  ~IdleHandlesClosed() { module.pool().CloseIdle(); }
};

}  // namespace

transport_error::transport_error(const std::string& message, uint32_t http_status)
    : std::runtime_error(message), http_status_(http_status) {}
transport_error::~transport_error() = default;

// Never destroyed: callers that run during process exit, after static
// destructors began, still find the module and its pool alive. It lies in
// the library's own storage, not on the heap, and the pointers handed out
// own nothing, so an unload of the library leaves nothing allocated.
std::shared_ptr<IPkt2Module> CreatePkt2Module() {
  static platform::NeverDestroyed<Pkt2Module> module;
  static const IdleHandlesClosed closed{*module};
  return std::shared_ptr<IPkt2Module>(std::shared_ptr<void>(), module.get());
}

}  // namespace zel::pkt2
