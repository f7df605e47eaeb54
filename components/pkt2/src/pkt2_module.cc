// The process-wide transport module and its factory.
#include <memory>

#include "easy_handle_pool.h"
#include "pkt2_client.h"
#include "zel/pkt2/pkt2.h"

namespace zel::pkt2 {
namespace {

class Pkt2Module : public IPkt2Module {
 public:
  Pkt2Module() : pool_(std::make_shared<EasyHandlePool>()) {}

  void CreateClient(std::shared_ptr<IPkt2Client>& client, const std::string& id1, const std::string& id2,
                    const std::string& product, const std::string& version,
                    const std::string& client_identity) override {
    client = std::make_shared<Pkt2Client>(pool_, id1, id2, product, version, client_identity);
  }

 private:
  // Shared with every client, so a client may outlive the module.
  const std::shared_ptr<EasyHandlePool> pool_;
};

}  // namespace

transport_error::transport_error(const std::string& message, uint32_t http_status)
    : std::runtime_error(message), http_status_(http_status) {}
transport_error::~transport_error() = default;

// Never destroyed: callers that run during process exit, after static
// destructors began, still find the module and its pool alive.
std::shared_ptr<IPkt2Module> CreatePkt2Module() {
  static const auto* const module = new std::shared_ptr<IPkt2Module>(std::make_shared<Pkt2Module>());
  return *module;
}

}  // namespace zel::pkt2
