#include "components/zelsender/sender.h"

#include <chrono>
#include <memory>

#include "components/zelsender/submit_folder.h"
#include "framework/utils/files.h"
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

// Empty when the file is not ready or not valid; says why in `problem`.
bool ReadRequest(const std::filesystem::path& file, std::string* bytes, std::wstring* problem) {
  std::vector<uint8_t> content;
  try {
    // A reader that shares reads: fails while the module still writes it.
    content = zel::utils::get_file_content(zel::to_wide(file.string()));
  } catch (const std::exception& e) {
    *problem = L"cannot read: " + zel::to_wide(e.what());
    return false;
  }
  korvo::submission::proto::SubmissionRequest request;
  if (content.empty() || !request.ParseFromArray(content.data(), static_cast<int>(content.size())) ||
      request.hash().size() != kHashSize) {
    *problem = L"not a submission request";
    return false;
  }
  bytes->assign(content.begin(), content.end());
  return true;
}

}  // namespace

SendReport SendWaitingRequests(const std::filesystem::path& folder, const std::wstring& server) {
  SendReport report;
  SubmitFolder submit_folder(folder);
  submit_folder.ReleaseStaleClaims(kStaleClaim);

  std::shared_ptr<zel::pkt2::IPkt2Client> client;
  zel::pkt2::CreatePkt2Module()->CreateClient(client, "zelSender", "1", "zelSender", "1", "");
  const std::wstring url = L"http://" + server + L"/v1/submit";

  for (const std::filesystem::path& waiting : submit_folder.Waiting()) {
    const std::optional<ClaimedFile> claimed = submit_folder.Claim(waiting);
    if (!claimed) continue;  // another submitter has it
    const std::wstring name = zel::to_wide(waiting.filename().string());

    std::string buffer;
    std::wstring problem;
    if (!ReadRequest(claimed->claimed, &buffer, &problem)) {
      Log(1, L"Request file " + name + L" left in place: " + problem);
      submit_folder.Release(*claimed);
      ++report.rejected;
      continue;
    }
    try {
      client->SendTransaction(0, url, buffer, nullptr);
      submit_folder.Done(*claimed);
      Log(1, L"Request file " + name + L" sent.");
      ++report.sent;
    } catch (const std::exception& e) {
      Log(1, L"Request file " + name + L" kept for the next launch: " + zel::to_wide(e.what()));
      submit_folder.Release(*claimed);
      ++report.kept;
    }
  }
  return report;
}

}  // namespace zelsender
