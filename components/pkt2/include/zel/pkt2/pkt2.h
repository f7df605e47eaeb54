// The transport library: carries one serialised envelope to a URL over HTTP
// and hands back the answer.
//
// Clients are cheap; connections are kept alive process-wide across clients
// and transactions. Everything here is safe from any thread.
//
// Each request carries the client's five identity strings as the headers
// named in kIdentityHeaders, in CreateClient order. The library never logs
// the identity strings or a body.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "zel/pkt2/export.h"

namespace zel::pkt2 {

using HeaderMap = std::unordered_map<std::wstring, std::wstring>;

inline constexpr const char* kIdentityHeaders[5] = {
    "X-Client-Id-1", "X-Client-Id-2", "X-Product", "X-Product-Version", "X-Client-Identity"};

// A transaction that did not deliver a 200 answer: the connection failed or
// was dropped, a time-out expired, the server answered another status, or
// its answer was larger than the transport takes.
class ZEL_PKT2_API transport_error : public std::runtime_error {
 public:
  explicit transport_error(const std::string& message, uint32_t http_status = 0);
  ~transport_error() override;
  // The status the server answered with; 0 when no answer came.
  uint32_t http_status() const { return http_status_; }

 private:
  uint32_t http_status_;
};

class IPkt2Client {
 public:
  virtual ~IPkt2Client() = default;
  // Time-outs of this client's transactions in milliseconds; by default they
  // come from the settings "korvodef://config/Pkt2/ConnectTimeoutMs" and
  // "korvodef://config/Pkt2/TimeoutMs" (defaults 5000 and 30000), read at
  // each transaction. 0 returns to the setting.
  virtual void SetConnectTimeout(uint32_t milliseconds) = 0;
  virtual void SetTotalTimeout(uint32_t milliseconds) = 0;
  // POSTs `buffer` to `url` as application/x-protobuf with the client's
  // identity headers (and `headers` when not null), then replaces `buffer`
  // with the response body. Returns the HTTP status (200). Throws
  // transport_error for a connection failure, a time-out, any status other
  // than 200, or an answer too large, leaving `buffer` unchanged: a body
  // beyond the setting "korvodef://config/Pkt2/MaxAnswerBytes" (default
  // 1048576, read at each transaction) or header lines beyond 64 KiB in all
  // end the transfer as soon as they pass it; std::invalid_argument for a header
  // name that is not an HTTP token or a value with CR, LF or NUL. `option`
  // is accepted for the caller's sake and not used.
  virtual uint32_t SendTransaction(uint32_t option, const std::wstring& url, std::string& buffer,
                                   const HeaderMap* headers) = 0;
};

class IPkt2Module {
 public:
  virtual ~IPkt2Module() = default;
  // A client that sends the five identity strings with every transaction.
  // Throws std::invalid_argument when one holds CR, LF or NUL.
  virtual void CreateClient(std::shared_ptr<IPkt2Client>& client, const std::string& id1,
                            const std::string& id2, const std::string& product,
                            const std::string& version, const std::string& client_identity) = 0;
};

// The process-wide module; every call returns the same object.
ZEL_PKT2_API std::shared_ptr<IPkt2Module> CreatePkt2Module();

}  // namespace zel::pkt2
