// The transport library: carries one serialised envelope to a URL over HTTP
// and hands back the answer.
//
// Clients are cheap; connections are kept alive process-wide across clients
// and transactions. Everything here is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "zel/pkt2/export.h"

namespace zel::pkt2 {

using HeaderMap = std::unordered_map<std::wstring, std::wstring>;

class IPkt2Client {
 public:
  virtual ~IPkt2Client() = default;
  // Time-outs of this client's transactions in milliseconds; by default they
  // come from the settings "korvodef://config/Pkt2/ConnectTimeoutMs" and
  // "korvodef://config/Pkt2/TimeoutMs" (defaults 5000 and 30000).
  virtual void SetConnectTimeout(uint32_t milliseconds) = 0;
  virtual void SetTotalTimeout(uint32_t milliseconds) = 0;
  // POSTs `buffer` to `url` as application/x-protobuf with the client's
  // identity headers (and `headers` when not null), then replaces `buffer`
  // with the response body. Returns the HTTP status (200). Throws an
  // exception derived from std::exception for a connection failure, a
  // time-out or any status other than 200.
  virtual uint32_t SendTransaction(uint32_t option, const std::wstring& url, std::string& buffer,
                                   const HeaderMap* headers) = 0;
};

class IPkt2Module {
 public:
  virtual ~IPkt2Module() = default;
  // A client that sends the five identity strings with every transaction.
  virtual void CreateClient(std::shared_ptr<IPkt2Client>& client, const std::string& id1,
                            const std::string& id2, const std::string& product,
                            const std::string& version, const std::string& client_identity) = 0;
};

ZEL_PKT2_API std::shared_ptr<IPkt2Module> CreatePkt2Module();

}  // namespace zel::pkt2
