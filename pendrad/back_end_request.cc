/*
 * Runs one blocking HTTP GET at a time on a libcurl easy handle that a multi handle drives, so
 * that a waiting transfer can be woken from another thread. Get builds a Transfer on its stack and
 * passes it to both callbacks: OnHeader decides from the status whether the body is streamed, and
 * OnBody then hands the bytes to the caller or collects them in the answer. Once the loop ends,
 * Get turns libcurl's result into status, error and stopped. The stopping_ flag is never cleared,
 * so an object that was stopped makes no further requests.
 */
#include "pendrad/back_end_request.h"

#include <curl/curl.h>

#include <utility>

namespace pendrad {

namespace {

// Borrows the arguments and locals of one Get call, so it must not be used after that call
// returns.
struct Transfer {
  CURL* easy = nullptr;
  const BackEndRequest::Limits* limits = nullptr;
  const std::function<void()>* on_open = nullptr;
  const std::function<bool(const char*, size_t)>* on_data = nullptr;
  BackEndAnswer* answer = nullptr;
  bool streaming = false;
  bool too_large = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  // The blank line ends the headers: the status is known.
  if (length <= 2 && (length == 0 || data[0] == '\r' || data[0] == '\n')) {
    // Any status but 200 leaves streaming false even when on_data is given: the text of a 404 is
    // collected in the answer's body instead of reaching the stream's reader.
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200 && *transfer->on_data) {
      transfer->streaming = true;
      if (*transfer->on_open) (*transfer->on_open)();
    }
  }
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  // Returning a count other than length makes libcurl end the transfer with CURLE_WRITE_ERROR,
  // which Get accepts as the normal end of a stream.
  if (transfer->streaming) return (*transfer->on_data)(data, length) ? length : 0;
  // Checked before appending, so the body never grows past the limit. With the default of 8 MiB,
  // 8388608 bytes pass and one more ends the request.
  if (transfer->answer->body.size() + length > transfer->limits->max_body_bytes) {
    transfer->too_large = true;
    return 0;
  }
  transfer->answer->body.append(data, length);
  return length;
}

}  // namespace

BackEndRequest::BackEndRequest(std::string server, std::string fleet_token) : server_(std::move(server)) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
  if (!fleet_token.empty()) token_header_ = "X-Pendra-Fleet-Token: " + fleet_token;
}

BackEndRequest::~BackEndRequest() {
  curl_easy_cleanup(static_cast<CURL*>(easy_));
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

std::string BackEndRequest::Escape(const std::string& value) {
  // A length of 0 makes libcurl use strlen, which gives an empty result here because data() ends
  // in a null byte.
  char* escaped = curl_easy_escape(static_cast<CURL*>(easy_), value.data(), static_cast<int>(value.size()));
  std::string text = escaped ? escaped : "";
  curl_free(escaped);
  return text;
}

void BackEndRequest::Stop() {
  // The flag must be set before the wakeup, or the loop in Get could wake, find it still false and
  // poll again. A wakeup that comes between two polls is not lost: it makes the next poll return
  // at once.
  stopping_ = true;
  if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

BackEndAnswer BackEndRequest::Get(const std::string& target, const Limits& limits,
                                  const std::function<void()>& on_open,
                                  const std::function<bool(const char*, size_t)>& on_data) {
  BackEndAnswer answer;
  auto* multi = static_cast<CURLM*>(multi_);
  auto* easy = static_cast<CURL*>(easy_);
  if (!multi || !easy) {
    answer.error = "libcurl could not be set up";
    return answer;
  }
  if (stopping_) {
    answer.stopped = true;
    return answer;
  }
  Transfer transfer;
  transfer.easy = easy;
  transfer.limits = &limits;
  transfer.on_open = &on_open;
  transfer.on_data = &on_data;
  transfer.answer = &answer;
  // Drops every option of the previous request, so a time limit set for one call does not carry
  // over to the next; live connections are kept for reuse.
  curl_easy_reset(easy);
  const std::string url = "http://" + server_ + target;
  // libcurl does not copy this list, so it is freed after the handle has left the multi handle.
  curl_slist* headers = nullptr;
  if (!token_header_.empty()) headers = curl_slist_append(headers, token_header_.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
  if (limits.total.count() > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count()));
  // Fewer than 1 byte a second for this long counts as idle. This can end a silent stream that has
  // no total limit.
  if (limits.idle_seconds > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, limits.idle_seconds);
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_multi_add_handle(multi, easy);
  int running = 1;
  while (!stopping_) {
    if (curl_multi_perform(multi, &running) != CURLM_OK || running == 0) break;
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  CURLcode result = CURLE_OK;
  bool finished = false;
  int left = 0;
  // A completion message exists only for a transfer that ended by itself, so finished stays false
  // when the loop was left because of Stop().
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE) {
      result = message->data.result;
      finished = true;
    }
  }
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_multi_remove_handle(multi, easy);
  curl_slist_free_all(headers);
  if (!finished) {
    answer.stopped = stopping_;
    if (answer.error.empty()) answer.error = "stopped";
    // A stream that had opened keeps its 200, which tells the caller that on_open's stage was
    // reached.
    if (!transfer.streaming) answer.status = 0;
  } else if (transfer.too_large) {
    // Handled before the general result, because a refused body also arrives as CURLE_WRITE_ERROR
    // and would lose its own message.
    answer.status = 0;
    answer.error = "the answer is larger than " + std::to_string(limits.max_body_bytes) + " bytes";
  } else if (result != CURLE_OK && !(transfer.streaming && result == CURLE_WRITE_ERROR)) {
    answer.error = curl_easy_strerror(result);
    // A body cut short is no answer; a stream that ended is one.
    if (!transfer.streaming) answer.status = 0;
  }
  return answer;
}

}  // namespace pendrad
