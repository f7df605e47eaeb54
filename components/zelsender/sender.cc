#include "components/zelsender/sender.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>

#include "components/zelsender/submit_folder.h"
#include "framework/utils/file_content.h"
#include "framework/utils/paths.h"
#include "framework/utils/platform/file_status.h"
#include "framework/utils/text.h"
#include "generated/submission.pb.h"
#include "zel/log/log_module.h"
#include "zel/pkt2/pkt2.h"

namespace zelsender {

namespace {

constexpr char kChannel[] = "zelsender";
constexpr size_t kHashSize = 32;
// A claim older than this belongs to a submitter that died while sending.
constexpr auto kStaleClaim = std::chrono::minutes(10);

void Log(int level, const std::wstring& text) {
  std::shared_ptr<zel::log::ILogger> logger;
  zel::log::detail::AcquireLogModule()->GetLogger(logger);
  if (logger) logger->WriteText(level, kChannel, text);
}

// A status the back end gives a request it will never take, whatever the
// time: any 4xx but those that ask to come back later.
bool Refused(uint32_t http_status) {
  // 401 and 403 say who sends, not what: a missing or wrong fleet token, or
  // an endpoint revoked for now, which an operator mends; the request waits.
  return http_status >= 400 && http_status < 500 && http_status != 401 && http_status != 403 &&
         http_status != 408 && http_status != 429;
}

enum class ReadOutcome { ready, unreadable, invalid };

// The largest request the message library reads or writes.
constexpr uint64_t kLargestRequest = INT_MAX;

// The request's bytes when it is ready; says why not in `problem`.
ReadOutcome ReadRequest(const std::wstring& file, std::string* bytes, std::wstring* problem) {
  // Looked at before it is read: no request can be that large, so it is
  // never sendable, and reading it would only take the memory.
  zel::platform::FileStatus status;
  if (zel::platform::GetFileStatus(file, &status) && status.size > kLargestRequest) {
    *problem = L"a file of " + std::to_wstring(status.size) + L" bytes is larger than a request can be (at most " +
               std::to_wstring(kLargestRequest) + L")";
    return ReadOutcome::invalid;
  }
  std::vector<uint8_t> content;
  try {
    content = zel::utils::get_file_content(file);
  } catch (const std::exception& e) {
    *problem = L"cannot read: " + zel::to_wide(e.what());
    return ReadOutcome::unreadable;
  }
  korvo::submission::proto::SubmissionRequest request;
  if (content.empty() || content.size() > kLargestRequest || !request.ParseFromArray(content.data(), static_cast<int>(content.size())) ||
      request.hash().size() != kHashSize) {
    *problem = L"not a submission request";
    return ReadOutcome::invalid;
  }
  bytes->assign(content.begin(), content.end());
  return ReadOutcome::ready;
}

}  // namespace

SendReport SendWaitingRequests(const std::wstring& folder, const std::wstring& server,
                               const std::wstring& fleet_token) {
  SendReport report;
  SubmitFolder submit_folder(folder);
  submit_folder.ReleaseStaleClaims(kStaleClaim);

  std::shared_ptr<zel::pkt2::IPkt2Client> client;
  zel::pkt2::CreatePkt2Module()->CreateClient(client, "zelSender", "1", "zelSender", "1", "");
  const std::wstring url = L"http://" + server + L"/v1/submit";
  zel::pkt2::HeaderMap headers;
  if (!fleet_token.empty()) headers.emplace(kFleetTokenHeader, fleet_token);

  const auto keep = [&](const ClaimedFile& claimed, const std::wstring& name, const std::wstring& why) {
    Log(1, L"Request file " + name + L" kept for the next launch: " + why);
    submit_folder.Release(claimed);
    ++report.kept;
  };
  // A request that can never be sent would otherwise wait, and bring the
  // submitter back, for ever.
  const auto reject = [&](const ClaimedFile& claimed, const std::wstring& name, const std::wstring& why) {
    if (!submit_folder.Reject(claimed)) {
      keep(claimed, name, why + L"; cannot be moved to .rejected");
      return;
    }
    Log(1, L"Request file " + name + L" moved to .rejected: " + why);
    ++report.rejected;
  };

  for (const std::wstring& waiting : submit_folder.Waiting()) {
    const std::optional<ClaimedFile> claimed = submit_folder.Claim(waiting);
    if (!claimed) continue;  // another submitter has it
    const std::wstring name = zel::utils::name_part(waiting);

    std::string buffer;
    std::wstring problem;
    switch (ReadRequest(claimed->claimed, &buffer, &problem)) {
      case ReadOutcome::ready:
        break;
      case ReadOutcome::unreadable:
        keep(*claimed, name, problem);
        continue;
      case ReadOutcome::invalid:
        reject(*claimed, name, problem);
        continue;
    }
    try {
      client->SendTransaction(0, url, buffer, headers.empty() ? nullptr : &headers);
      submit_folder.Done(*claimed);
      Log(1, L"Request file " + name + L" sent.");
      ++report.sent;
    } catch (const zel::pkt2::transport_error& e) {
      if (Refused(e.http_status())) {
        reject(*claimed, name, zel::to_wide(e.what()));
      } else {
        keep(*claimed, name, zel::to_wide(e.what()));
      }
    } catch (const std::exception& e) {
      keep(*claimed, name, zel::to_wide(e.what()));
    }
  }
  return report;
}

}  // namespace zelsender
