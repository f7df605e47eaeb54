// Submissions: request files for the submitter program, and its launch.
#include <future>

#include "framework/mi/log.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/pendra/src/pendra/pendra_module.h"
#include "framework/pendra/src/pendra/refused_configuration.h"
#include "framework/pendra/src/pendra/settings.h"
#include "framework/utils/file_replacement.h"
#include "framework/utils/folder_listing.h"
#include "framework/utils/folders.h"
#include "framework/utils/guid.h"
#include "framework/utils/paths.h"
#include "framework/utils/platform/clock.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/executable.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/text.h"
#include "zel/exceptions/error.h"

namespace zel::pendra::detail {

namespace {

constexpr int64_t kSecond = 10000000;  // clock units

// The product's program folder; a failure that the registry's refusal
// caused says so in the log.
std::wstring ProgramFolder() {
  try {
    return utils::product_program_folder();
  } catch (const std::exception&) {
    NoteProgramFolderFailure();
    throw;
  }
}

}  // namespace

void PendraModule::SendFileToServer(const Hash& hash, const uint8_t* data, uint32_t size) {
  const std::wstring submit_folder = SubmitFolderPath();
  const std::wstring path = utils::join_path(submit_folder, utils::guid_text(utils::new_guid()) + L".submit");
  const auto message = [&path](utils::replace_step step) {
    const char* what = step == utils::replace_step::create
                           ? "zel::pendra::detail::PendraModule::SendFileToServer: Cannot create "
                           : "zel::pendra::detail::PendraModule::SendFileToServer: Cannot write data to ";
    return what + to_narrow(path) + " file.";
  };
  // The request is written and flushed in the staging folder and only then
  // takes its name: the submitter never meets a torn or empty request, even
  // from a process killed mid-write or a full disk.
  utils::write_file_replacing(path, data, size, utils::join_path(submit_folder, kStagingFolderName), message);
  // The entry records its submit time below; the request's name in the
  // submit folder must outlast a power cut before that, or the entry would
  // say submitted with nothing left to send. A request that cannot be made
  // durable is taken back: the host is told the submission failed.
  platform::Env* env = platform::Env::Current();
  if (!env->FlushFolder(submit_folder)) {
    const uint32_t code = platform::LastError();
    env->DeleteFile(path);
    const std::string text = "zel::pendra::detail::PendraModule::SendFileToServer: Cannot flush the folder of " +
                             to_narrow(path) + ": " + platform::ErrorText(code);
    throw exceptions::error(static_cast<int32_t>(code), "%s", text.c_str());
  }
  mi::log_line(1, mi::kPendraChannel) << L"File sent to pendra server. Hash: " << to_hex(hash, false);
  LaunchSubmitter();

  // A hash without an entry is not an error: the request file stays all the same.
  ChangeEntry(hash, [](gpb::PendraEntry& record) {
    record.set_submit_time(static_cast<uint64_t>(platform::SystemTime() / 10000));
  });
}

void PendraModule::LaunchSubmitter() {
  // Every check of a waiting entry comes here; a missing folder lists empty.
  const std::wstring submit_folder = KnownSubmitFolderPath();
  if (utils::list_folder(submit_folder, L"*", false, true).empty()) return;
  const std::wstring arguments = L"--send submits --path \"" + submit_folder;
  const std::wstring program_folder = ProgramFolder();
  // Both folders are written in quotes: a double quote in either would end
  // its path early and hand the rest to the submitter as arguments of its
  // own. Such a folder cannot be named, so nothing is started, as when the
  // start fails.
  for (const std::wstring* folder : {&program_folder, &submit_folder}) {
    if (folder->find(L'"') != std::wstring::npos) {
      mi::log_line(3, mi::kPendraChannel) << L"Submitter not started, its command line cannot name a folder "
                                             L"with a double quote: " << *folder;
      last_submitter_launch_.store(platform::SystemTime());
      return;
    }
  }

  // The submitter starts a second from now on a task of its own; the caller
  // waits for that start, so the launch is over when this returns.
  const int64_t delay = kSecond;
  std::async(std::launch::async, [&] {
    platform::SleepMilliseconds(static_cast<uint32_t>(delay / 10000));
    StartSubmitter(program_folder, arguments);
  }).wait();
  last_submitter_launch_.store(platform::SystemTime());
}

uint32_t PendraModule::StartSubmitter(const std::wstring& folder, const std::wstring& arguments) {
  std::wstring program = folder;
  if (!program.empty() && program.back() != L'\\' && program.back() != L'/') {
    program.push_back(platform::PathSeparator());
  }
  program += platform::ExecutableFileName(L"zelSender");
  if (!IsTrustedSubmitter(program)) return platform::kErrorAccessDenied;
  const std::wstring command_line = L"\"" + program + L"\" " + arguments;
  return platform::Env::Current()->StartHiddenProcess(command_line);
}

}  // namespace zel::pendra::detail
