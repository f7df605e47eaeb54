// Pkt2Client: one identity's transport client. Its identity header lines are
// fixed at construction; each transaction leases an easy handle from the
// shared pool for the length of one transfer.
//
// Thread-safe: any number of transactions may run at once on one client;
// the time-out setters may be called at any time and apply to transactions
// that start afterwards.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "easy_handle_pool.h"
#include "zel/pkt2/pkt2.h"

namespace zel::pkt2 {

class Pkt2Client : public IPkt2Client {
 public:
  // Throws std::invalid_argument for an identity string with CR, LF or NUL.
  Pkt2Client(std::shared_ptr<EasyHandlePool> pool, const std::string& id1, const std::string& id2,
             const std::string& product, const std::string& version,
             const std::string& client_identity);

  void SetConnectTimeout(uint32_t milliseconds) override;
  void SetTotalTimeout(uint32_t milliseconds) override;
  uint32_t SendTransaction(uint32_t option, const std::wstring& url, std::string& buffer,
                           const HeaderMap* headers) override;

 private:
  const std::shared_ptr<EasyHandlePool> pool_;
  const std::array<std::string, 5> identity_lines_;
  std::atomic<uint32_t> connect_timeout_ms_{0};
  std::atomic<uint32_t> total_timeout_ms_{0};
};

}  // namespace zel::pkt2
