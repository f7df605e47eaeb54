// Submissions: request files and the submitter's command line.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "framework/pendra/src/pendra/module_test_fixture.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/utils/platform/command_line.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/executable.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/test_machine.h"
#include "zel/exceptions/error.h"

namespace zel::pendra::detail::testing {
namespace {

// Records the submitter's command lines instead of starting a process. Only this one operation is
// replaced; EnvWrapper passes the rest on to the default environment.
class CapturingStarts : public platform::EnvWrapper {
 public:
  CapturingStarts() : EnvWrapper(platform::Env::Default()) {}
  uint32_t StartHiddenProcess(const std::wstring& command_line) override {
    command_lines.push_back(command_line);
    return 2;  // as for a missing program: not reported
  }
  std::vector<std::wstring> command_lines;
};

class SubmissionTest : public ModuleTest {
 protected:
  CapturingStarts starts;
  // Declared after `starts`, to which it points: it is built after it and destroyed before it, so
  // the override does not outlive its target.
  platform::ScopedEnvOverride override_env{&starts};
};

TEST_F(SubmissionTest, StoresTheRequestStartsTheSubmitterAndStampsTheEntry) {
  const Hash hash = TestHash(1);
  module->AddFile(hash, L"/a", 0, L"");
  const std::string request = "request bytes";
  module->SendFileToServer(hash, reinterpret_cast<const uint8_t*>(request.data()),
                           static_cast<uint32_t>(request.size()));
  const std::vector<std::filesystem::path> files = data.RequestFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".submit");
  // A GUID in text form has 36 characters: 32 hex digits and 4 hyphens, with no braces.
  EXPECT_EQ(files[0].stem().string().size(), 36u);
  EXPECT_EQ(ReadFile(files[0]), request);
  EXPECT_EQ(starts.command_lines.size(), 1u);
  // The entry keeps the submit time in whole milliseconds and the clock counts 10000 units to
  // each, so the remainder is lost: 123456789 units are stored as 12345 and read back as
  // 123450000.
  EXPECT_EQ(module->FindEntry(hash)->GetSubmitTime(), clock.now() / 10000 * 10000);
  EXPECT_FALSE(module->FindEntry(hash)->ShouldSubmit());
  EXPECT_EQ(CountLogLines(process_log, "File sent to pendra server. Hash: " + to_narrow(to_hex(hash, false))), 1);
}

// Request files are named by a new GUID and not by the hash, so two requests for one hash sit side
// by side. NULL data is accepted with size 0, and sending does not create an entry for an unknown
// hash.
TEST_F(SubmissionTest, EmptyRequestsAndUnknownHashesAreStoredToo) {
  module->SendFileToServer(TestHash(2), nullptr, 0);
  module->SendFileToServer(TestHash(2), nullptr, 0);
  const std::vector<std::filesystem::path> files = data.RequestFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0], files[1]);
  EXPECT_EQ(std::filesystem::file_size(files[0]), 0u);
  EXPECT_EQ(starts.command_lines.size(), 2u);
  EXPECT_EQ(module->FindEntry(TestHash(2)), nullptr);
}

TEST_F(SubmissionTest, CommandLineNamesTheSubmitterAndTheSubmitFolder) {
  module->SendFileToServer(TestHash(3), nullptr, 0);
  ASSERT_EQ(starts.command_lines.size(), 1u);
  const std::wstring program = to_wide(data.program_folder().string()) + platform::PathSeparator() + platform::ExecutableFileName(L"zelSender");
  const std::wstring folder = to_wide(data.submit_folder().string());
  EXPECT_EQ(starts.command_lines[0], L"\"" + program + L"\" --send submits --path \"" + folder);
  // Splitting the line again proves that the folder arrives as a single argument, whatever spaces
  // its path may contain.
  EXPECT_EQ(platform::SplitCommandLine(starts.command_lines[0]),
            (std::vector<std::wstring>{program, L"--send", L"submits", L"--path", folder}));
}

// SendFileToServer writes the request, then launches, then stamps the entry. The launch throws
// here, so the request file stays in the folder for a later launch while the submit time remains
// 0.
TEST_F(SubmissionTest, MissingProgramFolderFailsAfterTheRequestWasStored) {
  platform::testing::DeleteRegistryValue(L"SOFTWARE\\KORVO Software\\Korvo", L"ProgramFolder");
  const Hash hash = TestHash(4);
  module->AddFile(hash, L"/a", 0, L"");
  try {
    module->SendFileToServer(hash, nullptr, 0);
    FAIL() << "no exception";
  } catch (const exceptions::error& e) {
    EXPECT_STREQ(e.what(), "Unable to retrieve path of the program directory!");
    EXPECT_EQ(e.code(), 2);
  }
  EXPECT_EQ(data.RequestFiles().size(), 1u);
  EXPECT_EQ(module->FindEntry(hash)->GetSubmitTime(), 0);
}

// An empty submit folder ends LaunchSubmitter before it looks for the program folder or records a
// launch time, so the time stays at its initial 0.
TEST_F(SubmissionTest, NoRequestFileNoLaunch) {
  module->LaunchSubmitter();
  EXPECT_TRUE(starts.command_lines.empty());
  EXPECT_EQ(module->last_submitter_launch(), 0);
}

// Records the calls that make a submission durable, each with the path it
// concerns, fails the folder flush when asked, and stands in for the
// submitter's start. Thread-safe.
class DurabilityRecorder : public platform::EnvWrapper {
 public:
  DurabilityRecorder() : EnvWrapper(platform::Env::Default()) {}
  platform::FileHandle OpenFile(const std::wstring& path, uint32_t access, uint32_t share, uint32_t disposition,
                                uint32_t flags) override {
    const platform::FileHandle file = EnvWrapper::OpenFile(path, access, share, disposition, flags);
    std::lock_guard<std::mutex> lock(mutex_);
    if (file != platform::kInvalidFile) paths_[file] = path;
    return file;
  }
  bool WriteFile(platform::FileHandle file, const void* data, uint32_t size, uint32_t* written) override {
    Record("write", file);
    return EnvWrapper::WriteFile(file, data, size, written);
  }
  bool FlushFile(platform::FileHandle file) override {
    Record("flush", file);
    return EnvWrapper::FlushFile(file);
  }
  bool ReplaceFile(const std::wstring& from, const std::wstring& to) override {
    Record("replace", to);
    return EnvWrapper::ReplaceFile(from, to);
  }
  bool FlushFolder(const std::wstring& folder) override {
    Record("flush folder", folder);
    if (folder_flush_error != 0) {
      platform::SetLastError(folder_flush_error);
      return false;
    }
    return EnvWrapper::FlushFolder(folder);
  }
  uint32_t StartHiddenProcess(const std::wstring&) override {
    ++starts;
    return 0;
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  std::atomic<uint32_t> folder_flush_error{0};
  std::atomic<int> starts{0};

 private:
  void Record(const char* call, platform::FileHandle file) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto path = paths_.find(file);
    calls_.push_back(std::string(call) + " " + (path == paths_.end() ? "?" : to_narrow(path->second)));
  }
  void Record(const char* call, const std::wstring& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::string(call) + " " + to_narrow(path));
  }
  mutable std::mutex mutex_;
  std::map<platform::FileHandle, std::wstring> paths_;
  std::vector<std::string> calls_;
};

// The request is written, flushed, given its name in the submit folder and
// the folder flushed, all before the entry records its submit time: no
// power cut can leave an entry that says submitted with no request to send.
TEST_F(ModuleTest, SubmissionIsDurableBeforeTheEntrySaysSubmitted) {
  const Hash hash = TestHash(20);
  module->AddFile(hash, L"/a", 0, L"");
  DurabilityRecorder env;
  platform::ScopedEnvOverride override_env(&env);
  const std::string request = "request bytes";
  module->SendFileToServer(hash, reinterpret_cast<const uint8_t*>(request.data()),
                           static_cast<uint32_t>(request.size()));
  const std::vector<std::filesystem::path> files = data.RequestFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string submit_folder = data.submit_folder().string();
  const std::string staging = (data.submit_folder() / ".staging").string();
  const std::vector<std::string> calls = env.calls();
  const auto at = [&calls](const std::string& prefix) {
    const auto found = std::find_if(calls.begin(), calls.end(), [&prefix](const std::string& call) {
      return call.compare(0, prefix.size(), prefix) == 0;
    });
    return found == calls.end() ? -1 : static_cast<int>(found - calls.begin());
  };
  const int write = at("write " + staging);
  const int flush = at("flush " + staging);
  const int replace = at("replace " + files[0].string());
  const int flush_folder = at("flush folder " + submit_folder);
  const int entry_save = at("replace " + EntryFile(hash).string());
  SCOPED_TRACE(::testing::PrintToString(calls));
  EXPECT_GE(write, 0);
  EXPECT_LT(write, flush);
  EXPECT_LT(flush, replace);
  EXPECT_LT(replace, flush_folder);
  EXPECT_LT(flush_folder, entry_save);
  EXPECT_NE(module->FindEntry(hash)->GetSubmitTime(), 0);
}

// A submit folder that cannot be flushed fails the submission with the
// system's code and reason: the request is taken back, nothing is started
// and the entry records no submit time.
TEST_F(ModuleTest, SubmissionWhoseFolderCannotBeFlushedFailsAndLeavesNoTrace) {
  const Hash hash = TestHash(21);
  module->AddFile(hash, L"/a", 0, L"");
  const std::string before = ReadFile(EntryFile(hash));
  DurabilityRecorder env;
  platform::ScopedEnvOverride override_env(&env);
  env.folder_flush_error = platform::kErrorIoDevice;
  try {
    module->SendFileToServer(hash, nullptr, 0);
    FAIL() << "no error";
  } catch (const exceptions::error& e) {
    EXPECT_EQ(e.code(), 1117);
    const std::string message = e.what();
    const std::string start =
        "zel::pendra::detail::PendraModule::SendFileToServer: Cannot flush the folder of " +
        data.submit_folder().string();
    EXPECT_EQ(message.compare(0, start.size(), start), 0) << message;
    EXPECT_NE(message.find(".submit: " + platform::ErrorText(1117)), std::string::npos) << message;
  }
  EXPECT_TRUE(data.RequestFiles().empty());
  EXPECT_EQ(env.starts.load(), 0);
  EXPECT_EQ(ReadFile(EntryFile(hash)), before);
  EXPECT_EQ(module->FindEntry(hash)->GetSubmitTime(), 0);
  env.folder_flush_error = 0;
  module->SendFileToServer(hash, nullptr, 0);
  EXPECT_EQ(data.RequestFiles().size(), 1u);
  EXPECT_NE(module->FindEntry(hash)->GetSubmitTime(), 0);
}

}  // namespace
}  // namespace zel::pendra::detail::testing
