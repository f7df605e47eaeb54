#include "framework/backend/src/vesk/vesk_client.h"

#include <memory>

#include "framework/mi/log.h"
#include "framework/utils/text.h"
#include "framework/utils/threading/lazy_module.h"
#include "generated/vesk.pb.h"
#include "zel/exceptions/error.h"
#include "zel/pkt2/pkt2.h"

namespace zel::vesk {

VeskClient::VeskClient(const std::string& id1, const std::string& id2, const std::string& product,
                       const std::string& version, const std::string& client_identity)
    : id1_(id1), id2_(id2), product_(product), version_(version), client_identity_(client_identity) {}

uint32_t VeskClient::Transaction(const std::wstring& url, std::string& body, HeaderMap* headers) {
  return Transaction(0, url, body, headers);
}

uint32_t VeskClient::Transaction(uint32_t option, const std::wstring& url, std::string& body,
                                 HeaderMap* headers) {
  return Send(option, url, body, headers, headers);
}

uint32_t VeskClient::TransactionWithCredentials(const std::wstring& url, std::string& body,
                                                const HeaderMap& credentials) {
  return Send(0, url, body, nullptr, &credentials);
}

// `headers` go into the envelope and take the response headers;
// `transport_headers` go to the transport as HTTP headers.
uint32_t VeskClient::Send(uint32_t option, const std::wstring& url, std::string& body, HeaderMap* headers,
                          const HeaderMap* transport_headers) {
  std::string buffer;
  {
    korvo::vesk::proto::Request request;
    // Set explicitly so that the version is always on the wire.
    request.set_version(korvo::vesk::proto::ENVELOPE_V1);
    request.set_body(body);
    if (headers != nullptr) {
      for (const auto& [name, value] : *headers) {
        korvo::vesk::proto::Header* header = request.add_headers();
        header->set_name(to_narrow(name, ansi));
        header->set_value(to_narrow(value, ansi));
      }
    }
    request.SerializeToString(&buffer);
  }

  mi::log_formatted(1, mi::kVeskChannel, L"sending vesk transaction to %s", url.c_str());

  // Acquired anew for each transaction and released at its end.
  threading::lazy_module<pkt2::IPkt2Module> transport(&pkt2::CreatePkt2Module);
  std::shared_ptr<pkt2::IPkt2Client> transport_client;
  transport.get()->CreateClient(transport_client, id1_, id2_, product_, version_, client_identity_);
  transport_client->SendTransaction(option, url, buffer, transport_headers);

  korvo::vesk::proto::Response response;
  if (!response.ParseFromString(buffer)) throw exceptions::error(-1, L"failed to parse Vesk GPB response");

  const uint32_t status = response.has_status() ? static_cast<uint32_t>(response.status()) : 0;
  if (response.has_body()) {
    body.swap(*response.mutable_body());
  } else {
    body.clear();
  }
  if (headers != nullptr) {
    headers->clear();
    for (const korvo::vesk::proto::Header& header : response.headers()) {
      (*headers)[to_wide(header.name())] = to_wide(header.value());
    }
  }

  mi::log_formatted(1, mi::kVeskChannel, L"vesk transaction finished with status %u", status);
  return status;
}

}  // namespace zel::vesk
