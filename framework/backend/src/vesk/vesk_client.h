// The Vesk client: runs back-end transactions. A transaction wraps a body
// and headers into the envelope Request, hands it to the transport library,
// and unwraps the Response into a status, a body and headers.
//
// A VeskClient is read-only after construction and every transaction works
// on its own local objects, so any number of transactions may run at once
// on one client from any threads.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "framework/mi/module.h"

namespace zel::vesk {

// Header name to header value; a name occurs at most once.
using HeaderMap = std::unordered_map<std::wstring, std::wstring>;

class IVeskClient : public virtual mi::IModule {
 public:
  // The long form with the option 0.
  virtual uint32_t Transaction(const std::wstring& url, std::string& body, HeaderMap* headers) = 0;
  // Sends `body` and `*headers` (none when null) to `url`. On return `body`
  // holds the response body and `*headers` the response headers; the result
  // is the transaction status (0 when the response carries none). `option`
  // goes unchanged to the transport. Throws error(-1) "failed to parse Vesk
  // GPB response" with `body` and `*headers` left as passed; whatever the
  // transport throws passes through.
  virtual uint32_t Transaction(uint32_t option, const std::wstring& url, std::string& body,
                               HeaderMap* headers) = 0;
  // The short form, with `credentials` sent as HTTP headers alone: a secret
  // stays out of the envelope, which carries no headers then, and the
  // response headers are dropped.
  virtual uint32_t TransactionWithCredentials(const std::wstring& url, std::string& body,
                                              const HeaderMap& credentials) = 0;
};

class VeskClient : public mi::Module<IVeskClient> {
 public:
  // The five identity strings, handed to the transport in this order.
  VeskClient(const std::string& id1, const std::string& id2, const std::string& product,
             const std::string& version, const std::string& client_identity);

  uint32_t Transaction(const std::wstring& url, std::string& body, HeaderMap* headers) override;
  uint32_t Transaction(uint32_t option, const std::wstring& url, std::string& body,
                       HeaderMap* headers) override;
  uint32_t TransactionWithCredentials(const std::wstring& url, std::string& body,
                                      const HeaderMap& credentials) override;

 private:
  uint32_t Send(uint32_t option, const std::wstring& url, std::string& body, HeaderMap* headers,
                const HeaderMap* transport_headers);

  const std::string id1_;
  const std::string id2_;
  const std::string product_;
  const std::string version_;
  const std::string client_identity_;
};

}  // namespace zel::vesk
