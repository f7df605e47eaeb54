#include "pkt2_client.h"

#include <utility>

#include "framework/utils/text.h"
#include "header_fields.h"
#include "zel/settings/property.h"

namespace zel::pkt2 {
namespace {

constexpr int32_t kDefaultConnectTimeoutMs = 5000;
constexpr int32_t kDefaultTotalTimeoutMs = 30000;
// The back end's answers are tens of bytes; a server that sends on and on
// must not take the host's memory before the time-out ends the transfer.
constexpr int32_t kDefaultMaxAnswerBytes = 1 << 20;
// All header lines of the answer together (interim answers included): far
// beyond what a real server sends, and fixed, since nothing needs more.
constexpr size_t kMaxHeaderBytes = 64 << 10;

// A time-out of 0 means "never" to libcurl; a transport that never gives up
// would hold its caller's entry lock for good, so only positive values count.
long TimeoutMs(uint32_t override_ms, const wchar_t* key, int32_t default_ms) {
  if (override_ms != 0) return static_cast<long>(override_ms);
  int32_t value = default_ms;
  if (settings::GetProperty(key, default_ms, &value) != 0 || value <= 0) value = default_ms;
  return value;
}

// Only positive values count: 0 would admit no answer at all.
size_t MaxAnswerBytes() {
  int32_t value = kDefaultMaxAnswerBytes;
  if (settings::GetProperty(L"korvodef://config/Pkt2/MaxAnswerBytes", kDefaultMaxAnswerBytes, &value) != 0 ||
      value <= 0) {
    value = kDefaultMaxAnswerBytes;
  }
  return static_cast<size_t>(value);
}

class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() { curl_slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  void Append(const std::string& line) {
    curl_slist* extended = curl_slist_append(list_, line.c_str());
    if (extended == nullptr) throw std::bad_alloc();
    list_ = extended;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// What the transfer's callbacks gather, and which cap, if any, ended it.
struct Answer {
  explicit Answer(size_t max_body_bytes) : max_body_bytes(max_body_bytes) {}

  const size_t max_body_bytes;
  std::string body;
  size_t header_bytes = 0;
  bool body_too_large = false;
  bool headers_too_large = false;
};

// Returning less than was handed over makes libcurl end the transfer at once
// with a write error; the flags tell that error from the others.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  const size_t bytes = size * count;
  Answer& answer = *static_cast<Answer*>(user);
  if (bytes > answer.max_body_bytes - answer.body.size()) {
    answer.body_too_large = true;
    return 0;
  }
  try {
    answer.body.append(data, bytes);
  } catch (...) {
    return 0;  // ends the transfer with a write error instead of unwinding through libcurl
  }
  return bytes;
}

size_t CountHeader(char* /*data*/, size_t size, size_t count, void* user) {
  const size_t bytes = size * count;
  Answer& answer = *static_cast<Answer*>(user);
  if (bytes > kMaxHeaderBytes - answer.header_bytes) {
    answer.headers_too_large = true;
    return 0;
  }
  answer.header_bytes += bytes;
  return bytes;
}

void Set(CURL* handle, CURLoption option, long value) { curl_easy_setopt(handle, option, value); }

}  // namespace

Pkt2Client::Pkt2Client(std::shared_ptr<EasyHandlePool> pool, const std::string& id1,
                       const std::string& id2, const std::string& product,
                       const std::string& version, const std::string& client_identity)
    : pool_(std::move(pool)),
      identity_lines_{HeaderLine(kIdentityHeaders[0], id1), HeaderLine(kIdentityHeaders[1], id2),
                      HeaderLine(kIdentityHeaders[2], product), HeaderLine(kIdentityHeaders[3], version),
                      HeaderLine(kIdentityHeaders[4], client_identity)} {}

void Pkt2Client::SetConnectTimeout(uint32_t milliseconds) { connect_timeout_ms_.store(milliseconds); }

void Pkt2Client::SetTotalTimeout(uint32_t milliseconds) { total_timeout_ms_.store(milliseconds); }

uint32_t Pkt2Client::SendTransaction(uint32_t /*option*/, const std::wstring& url, std::string& buffer,
                                     const HeaderMap* headers) {
  const std::string narrow_url = to_narrow(url);
  HeaderList header_list;
  header_list.Append("Content-Type: application/x-protobuf");
  // No "Expect: 100-continue" round trip before larger bodies.
  header_list.Append("Expect:");
  for (const std::string& line : identity_lines_) header_list.Append(line);
  if (headers != nullptr) {
    for (const auto& [name, value] : *headers) header_list.Append(HeaderLine(to_narrow(name), to_narrow(value)));
  }
  const long connect_timeout_ms = TimeoutMs(connect_timeout_ms_.load(),
                                            L"korvodef://config/Pkt2/ConnectTimeoutMs", kDefaultConnectTimeoutMs);
  const long total_timeout_ms =
      TimeoutMs(total_timeout_ms_.load(), L"korvodef://config/Pkt2/TimeoutMs", kDefaultTotalTimeoutMs);

  Answer answer(MaxAnswerBytes());
  char error_text[CURL_ERROR_SIZE] = {};
  long status = 0;
  CURLcode result;
  {
    EasyHandlePool::Lease lease = pool_->Acquire();
    CURL* handle = lease.get();
    // Reset keeps the handle's open connections, so only the options go.
    curl_easy_reset(handle);
    curl_easy_setopt(handle, CURLOPT_URL, narrow_url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    Set(handle, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM for time-outs: transfers run on many threads
    Set(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, buffer.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(buffer.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
    Set(handle, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
    Set(handle, CURLOPT_TIMEOUT_MS, total_timeout_ms);
    // An announced length beyond the cap fails before any of the body comes.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(answer.max_body_bytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CountHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    result = curl_easy_perform(handle);
    if (result == CURLE_OK) curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    // The buffers named in the options die with this call.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  }

  if (answer.headers_too_large) {
    throw transport_error("zel::pkt2::SendTransaction: " + narrow_url + ": the answer's headers exceed " +
                          std::to_string(kMaxHeaderBytes) + " bytes");
  }
  if (answer.body_too_large || result == CURLE_FILESIZE_EXCEEDED) {
    throw transport_error("zel::pkt2::SendTransaction: " + narrow_url + ": the answer's body exceeds " +
                          std::to_string(answer.max_body_bytes) + " bytes");
  }
  if (result != CURLE_OK) {
    const char* reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    throw transport_error("zel::pkt2::SendTransaction: " + narrow_url + ": " + reason);
  }
  if (status != 200) {
    throw transport_error("zel::pkt2::SendTransaction: " + narrow_url + ": HTTP status " + std::to_string(status),
                          static_cast<uint32_t>(status));
  }
  buffer.swap(answer.body);
  return 200;
}

}  // namespace zel::pkt2
