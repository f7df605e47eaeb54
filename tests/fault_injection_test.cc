// Faults injected through the platform seam: a full disk and an I/O error on
// each step of writing and reading entry files and request files, folders
// that cannot be written or made, a missing program folder, a submitter
// that cannot start. Each must give the system's own error or log line, and
// no entry may be lost or left broken: once the fault is gone the entry
// holds exactly what it held before, and the next operation works.
#include <algorithm>
#include <regex>

#include "framework/pendra/src/pendra/module_test_fixture.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/test_machine.h"
#include "zel/exceptions/error.h"

namespace zel::pendra::detail::testing {
namespace {

// The call that fails.
enum class Call { open_for_write, write, flush, replace, open_for_read, read, create_directory };

const char* CallName(Call call) {
  switch (call) {
    case Call::open_for_write: return "open for writing";
    case Call::write: return "write";
    case Call::flush: return "flush";
    case Call::replace: return "replace";
    case Call::open_for_read: return "open for reading";
    case Call::read: return "read";
    case Call::create_directory: return "create folder";
  }
  return "?";
}

// Fails one kind of call on the paths below a prefix (and the files opened
// there) with a chosen code while armed; counts submitter starts, which it
// fakes with `start_result`.
class FaultyEnv : public platform::EnvWrapper {
 public:
  FaultyEnv() : EnvWrapper(platform::Env::Default()) {}

  void Arm(Call call, uint32_t code, const std::filesystem::path& below) {
    std::lock_guard<std::mutex> lock(mutex_);
    call_ = call;
    code_ = code;
    prefix_ = to_wide(below.string());
    armed_ = true;
  }
  void Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
  }
  int starts() const { return starts_.load(); }
  uint32_t start_result = 0;

  platform::FileHandle OpenFile(const std::wstring& path, uint32_t access, uint32_t share, uint32_t disposition,
                                uint32_t flags) override {
    const bool writing = (access & platform::kGenericWrite) != 0;
    if (Fails(writing ? Call::open_for_write : Call::open_for_read, path)) return platform::kInvalidFile;
    const platform::FileHandle file = EnvWrapper::OpenFile(path, access, share, disposition, flags);
    if (file != platform::kInvalidFile && Below(path)) {
      std::lock_guard<std::mutex> lock(mutex_);
      watched_.insert(file);
    }
    return file;
  }
  bool ReadFile(platform::FileHandle file, void* buffer, uint32_t size, uint32_t* read) override {
    if (Fails(Call::read, file)) return false;
    return EnvWrapper::ReadFile(file, buffer, size, read);
  }
  bool WriteFile(platform::FileHandle file, const void* data, uint32_t size, uint32_t* written) override {
    if (Fails(Call::write, file)) return false;
    return EnvWrapper::WriteFile(file, data, size, written);
  }
  bool FlushFile(platform::FileHandle file) override {
    if (Fails(Call::flush, file)) return false;
    return EnvWrapper::FlushFile(file);
  }
  void CloseFile(platform::FileHandle file) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      watched_.erase(file);
    }
    EnvWrapper::CloseFile(file);
  }
  bool ReplaceFile(const std::wstring& from, const std::wstring& to) override {
    if (Fails(Call::replace, to)) return false;
    return EnvWrapper::ReplaceFile(from, to);
  }
  bool CreateDirectory(const std::wstring& path) override {
    if (Fails(Call::create_directory, path)) return false;
    return EnvWrapper::CreateDirectory(path);
  }
  uint32_t StartHiddenProcess(const std::wstring&) override {
    ++starts_;
    return start_result;
  }

 private:
  bool Below(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return !prefix_.empty() && path.compare(0, prefix_.size(), prefix_) == 0;
  }
  bool Fails(Call call, const std::wstring& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!armed_ || call != call_ || path.compare(0, prefix_.size(), prefix_) != 0) return false;
    platform::SetLastError(code_);
    return true;
  }
  bool Fails(Call call, platform::FileHandle file) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!armed_ || call != call_ || watched_.count(file) == 0) return false;
    platform::SetLastError(code_);
    return true;
  }

  std::mutex mutex_;
  bool armed_ = false;
  Call call_ = Call::write;
  uint32_t code_ = 0;
  std::wstring prefix_;
  std::set<platform::FileHandle> watched_;
  std::atomic<int> starts_{0};
};

struct Fault {
  Call call;
  uint32_t code;
};

// Every way an entry save can fail: each step of the replacement with a full
// disk and an I/O error, and a folder in which nothing may be created.
const Fault kSaveFaults[] = {
    {Call::open_for_write, platform::kErrorDiskFull}, {Call::open_for_write, platform::kErrorIoDevice},
    {Call::open_for_write, platform::kErrorAccessDenied}, {Call::write, platform::kErrorDiskFull},
    {Call::write, platform::kErrorIoDevice},          {Call::flush, platform::kErrorDiskFull},
    {Call::flush, platform::kErrorIoDevice},          {Call::replace, platform::kErrorDiskFull},
    {Call::replace, platform::kErrorIoDevice},
};
const Fault kLoadFaults[] = {
    {Call::open_for_read, platform::kErrorIoDevice}, {Call::open_for_read, platform::kErrorAccessDenied},
    {Call::read, platform::kErrorIoDevice},          {Call::read, platform::kErrorDiskFull},
};

class FaultInjectionTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    hash = TestHash(1);
    module->AddFile(hash, L"/a", 0, L"");
    signals = std::make_unique<SignalRecorder>(*module);
  }

  std::string EntryPath() const { return EntryFile(hash).string(); }

  // Runs `operation` under `fault` below `below`, and returns the error it
  // threw (an error with code 0 when it threw none).
  exceptions::error FailedCall(const Fault& fault, const std::filesystem::path& below,
                               const std::function<void()>& operation) {
    env.Arm(fault.call, fault.code, below);
    try {
      operation();
    } catch (const exceptions::error& e) {
      env.Disarm();
      return e;
    } catch (const std::exception& e) {
      env.Disarm();
      ADD_FAILURE() << "an exception that is no zel::exceptions::error: " << e.what();
      return exceptions::error(0);
    }
    env.Disarm();
    ADD_FAILURE() << "no error";
    return exceptions::error(0);
  }

  // The entry file holds `bytes`, nothing was left in the staging folder and
  // nothing was signalled.
  void ExpectUntouched(const std::string& bytes) {
    EXPECT_EQ(ReadFile(EntryFile(hash)), bytes);
    EXPECT_EQ(data.StagedFileCount(), 0u);
    EXPECT_TRUE(signals->events().empty());
    signals->clear();
    const auto entry = PendraEntry::CreateEmpty();
    EXPECT_NO_THROW(entry->LoadFromFile(to_wide(EntryPath())));
  }

  // Each save fault makes `operation` throw the save error and leaves the
  // entry as it was; the operation then works.
  template <class Faults = decltype(kSaveFaults)>
  void EverySaveFaultKeepsTheEntry(const std::function<void()>& operation, const Faults& faults = kSaveFaults) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(CallName(fault.call)) + " fails with " + std::to_string(fault.code));
      const std::string before = ReadFile(EntryFile(hash));
      const exceptions::error e = FailedCall(fault, data.pendra_folder(), operation);
      EXPECT_EQ(e.code(), static_cast<int32_t>(fault.code));
      // A file that cannot take the new content's place cannot be created.
      const bool creation = fault.call == Call::open_for_write || fault.call == Call::replace;
      EXPECT_EQ(std::string(e.what()), std::string("zel::pendra::PendraEntry::SaveToFile: ") +
                                           (creation ? "Cannot create " : "Cannot write data to ") + EntryPath() +
                                           " file.");
      ExpectUntouched(before);
      EXPECT_NO_THROW(operation());
      signals->clear();
    }
  }

  // Each load fault makes `operation` throw the read error and leaves the
  // entry as it was.
  template <class Faults = decltype(kLoadFaults)>
  void EveryLoadFaultKeepsTheEntry(const std::function<void()>& operation, const Faults& faults = kLoadFaults) {
    for (const Fault& fault : faults) {
      SCOPED_TRACE(std::string(CallName(fault.call)) + " fails with " + std::to_string(fault.code));
      const std::string before = ReadFile(EntryFile(hash));
      const exceptions::error e = FailedCall(fault, EntryFile(hash), operation);
      EXPECT_EQ(e.code(), static_cast<int32_t>(fault.code));
      EXPECT_EQ(std::string(e.what()), fault.call == Call::open_for_read
                                           ? "get_file_content '" + EntryPath() + "'"
                                           : "get_file_content '" + EntryPath() +
                                                 "': cannot read the file: " + platform::ErrorText(fault.code));
      ExpectUntouched(before);
    }
  }

  FaultyEnv env;
  platform::ScopedEnvOverride override_env{&env};
  Hash hash;
  std::unique_ptr<SignalRecorder> signals;
};

TEST_F(FaultInjectionTest, FailedSavesOfACaptureKeepTheEntry) {
  int captures = 1;
  EverySaveFaultKeepsTheEntry([&] {
    module->AddFile(hash, L"/p" + std::to_wstring(captures), 0, L"");
    ++captures;
  });
  EXPECT_EQ(module->FindEntry(hash)->GetInsertedCount(), captures);
}

TEST_F(FaultInjectionTest, FailedSavesOfAStateChangeKeepTheEntry) {
  EverySaveFaultKeepsTheEntry([&] { module->EnableFile(hash); });
  EverySaveFaultKeepsTheEntry([&] { module->ResolveFile(hash, Malicious); });
}

TEST_F(FaultInjectionTest, FailedSavesOfACheckKeepTheEntry) {
  korvo::incidentservice::proto::IncidentResponse answer;
  answer.set_is_on_server(true);
  server.Result(answer);
  EverySaveFaultKeepsTheEntry([&] { module->GetEntry(hash); });
}

TEST_F(FaultInjectionTest, FailedSavesOfTheSubmitTimeKeepTheEntry) {
  // The request file is written and the submitter started before the entry
  // is saved; only that last save fails. (Each launch waits a second, so
  // only two of the faults.)
  const Fault faults[] = {{Call::write, platform::kErrorDiskFull}, {Call::replace, platform::kErrorIoDevice}};
  EverySaveFaultKeepsTheEntry([&] { module->SendFileToServer(hash, nullptr, 0); }, faults);
  EXPECT_EQ(data.RequestFiles().size(), 4u);
  EXPECT_EQ(env.starts(), 4);
}

TEST_F(FaultInjectionTest, FailedFirstSaveLeavesNoEntry) {
  const Hash other = TestHash(2);
  for (const Fault& fault : kSaveFaults) {
    SCOPED_TRACE(std::string(CallName(fault.call)) + " fails with " + std::to_string(fault.code));
    const exceptions::error e = FailedCall(fault, data.pendra_folder(), [&] { module->AddFile(other, L"/x", 0, L""); });
    EXPECT_EQ(e.code(), static_cast<int32_t>(fault.code));
    EXPECT_FALSE(std::filesystem::exists(EntryFile(other)));
    EXPECT_TRUE(signals->events().empty());
  }
  EXPECT_EQ(module->AddFile(other, L"/x", 0, L"")->GetInsertedCount(), 1);
}

TEST_F(FaultInjectionTest, FailedLoadsThrowTheReadError) {
  EveryLoadFaultKeepsTheEntry([&] { module->AddFile(hash, L"/b", 0, L""); });
  EveryLoadFaultKeepsTheEntry([&] { module->EnableFile(hash); });
  EveryLoadFaultKeepsTheEntry([&] { module->ResolveFile(hash, Clean); });
  EveryLoadFaultKeepsTheEntry([&] { module->RemoveFile(hash); });
  EveryLoadFaultKeepsTheEntry([&] { module->GetEntry(hash); });
  EveryLoadFaultKeepsTheEntry([&] { module->FindEntry(hash); });
  const Fault read_fault[] = {{Call::read, platform::kErrorIoDevice}};
  EveryLoadFaultKeepsTheEntry([&] { module->SendFileToServer(hash, nullptr, 0); }, read_fault);
  EXPECT_EQ(module->FindEntry(hash)->GetInsertedCount(), 1);
}

TEST_F(FaultInjectionTest, SweepsLogAnUnreadableEntryAndGoOn) {
  // A second entry with an old verdict, which the sweep removes.
  const Hash other = TestHash(2);
  module->AddFile(other, L"/o", 0, L"");
  module->ResolveFile(other, Clean);
  clock.Advance(6 * kMinute);
  signals->clear();

  const std::string before = ReadFile(EntryFile(hash));
  env.Arm(Call::read, platform::kErrorIoDevice, EntryFile(hash));
  const std::wstring exported = module->WriteEntriesToJson();
  module->OnPushNotification();
  env.Disarm();

  EXPECT_EQ(exported.find(L"\"file_paths\":[\"/a\"]"), std::wstring::npos);
  EXPECT_NE(exported.find(L"\"file_paths\":[\"/o\"]"), std::wstring::npos);
  EXPECT_EQ(CountLogLines(process_log, "zel::pendra::detail::PendraModule::WriteEntriesToJson:"), 1);
  EXPECT_EQ(CountLogLines(process_log, "zel::pendra::detail::PendraModule::OnPushNotification:"), 1);
  EXPECT_EQ(signals->events(), std::vector<std::string>{"removed"});
  EXPECT_EQ(ReadFile(EntryFile(hash)), before);
}

TEST_F(FaultInjectionTest, UnwritableRequestFolderStoresNothingAndStartsNothing) {
  const Fault faults[] = {
      {Call::open_for_write, platform::kErrorDiskFull}, {Call::open_for_write, platform::kErrorAccessDenied},
      {Call::open_for_write, platform::kErrorIoDevice}, {Call::write, platform::kErrorDiskFull},
      {Call::write, platform::kErrorIoDevice},          {Call::flush, platform::kErrorDiskFull},
      {Call::replace, platform::kErrorAccessDenied},
  };
  const std::string folder = data.submit_folder().string() + static_cast<char>(platform::PathSeparator());
  const std::string before = ReadFile(EntryFile(hash));
  for (const Fault& fault : faults) {
    SCOPED_TRACE(std::string(CallName(fault.call)) + " fails with " + std::to_string(fault.code));
    const std::string request = "request";
    const exceptions::error e = FailedCall(fault, data.submit_folder(), [&] {
      module->SendFileToServer(hash, reinterpret_cast<const uint8_t*>(request.data()),
                               static_cast<uint32_t>(request.size()));
    });
    EXPECT_EQ(e.code(), static_cast<int32_t>(fault.code));
    // The folder is text, not a pattern: only the request's name is matched.
    const std::string message = e.what();
    const std::string prefix = std::string("zel::pendra::detail::PendraModule::SendFileToServer: ") +
                               (fault.call == Call::open_for_write ? "Cannot create " : "Cannot write data to ") +
                               folder;
    EXPECT_EQ(message.compare(0, prefix.size(), prefix), 0) << message;
    EXPECT_TRUE(std::regex_match(
        message.substr(std::min(prefix.size(), message.size())),
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.submit file\\.")))
        << message;
    // Nothing is left, under the request's name or a temporary one.
    EXPECT_TRUE(data.RequestFiles().empty());
    std::error_code missing;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data.submit_folder() / ".staging", missing), {}), 0);
    EXPECT_EQ(env.starts(), 0);
    EXPECT_EQ(ReadFile(EntryFile(hash)), before);
  }
  EXPECT_EQ(CountLogLines(process_log, "File sent to pendra server."), 0);
}

TEST_F(FaultInjectionTest, UncreatablePendraFolderFailsTheCapture) {
  std::filesystem::remove_all(data.pendra_folder());
  const Fault fault{Call::create_directory, platform::kErrorAccessDenied};
  const exceptions::error e = FailedCall(fault, data.product_folder(), [&] { module->AddFile(hash, L"/a", 0, L""); });
  EXPECT_EQ(e.code(), 5);
  EXPECT_EQ(std::string(e.what()), "zel::pendra::PendraEntry::SaveToFile: Cannot create " + EntryPath() + " file.");
  EXPECT_TRUE(signals->events().empty());

  // Without the folder there is nothing to sweep or export.
  env.Arm(Call::create_directory, platform::kErrorAccessDenied, data.product_folder());
  module->OnPushNotification();
  EXPECT_EQ(module->WriteEntriesToJson(), L"[]\n");
  env.Disarm();
  EXPECT_TRUE(signals->events().empty());
  EXPECT_EQ(module->AddFile(hash, L"/a", 0, L"")->GetInsertedCount(), 1);
}

class MissingProgramFolderTest : public FaultInjectionTest {
 protected:
  void SetUp() override {
    FaultInjectionTest::SetUp();
    platform::testing::DeleteRegistryValue(L"SOFTWARE\\KORVO Software\\Korvo", L"ProgramFolder");
  }
};

TEST_F(MissingProgramFolderTest, SubmissionKeepsTheRequestAndLeavesTheEntry) {
  const std::string before = ReadFile(EntryFile(hash));
  try {
    module->SendFileToServer(hash, nullptr, 0);
    FAIL() << "no error";
  } catch (const exceptions::error& e) {
    EXPECT_STREQ(e.what(), "Unable to retrieve path of the program directory!");
  }
  EXPECT_EQ(data.RequestFiles().size(), 1u);
  EXPECT_EQ(ReadFile(EntryFile(hash)), before);
  EXPECT_EQ(env.starts(), 0);
}

TEST_F(MissingProgramFolderTest, CheckWithARequestWaitingSavesTheCheckAndThrows) {
  // A request file waits, the entry is not on the server and no submitter
  // was started yet: the check relaunches, which needs the program folder.
  WriteFile(data.submit_folder() / "waiting.submit", "request");
  clock.Advance(2 * kMinute);
  try {
    module->GetEntry(hash);
    FAIL() << "no error";
  } catch (const exceptions::error& e) {
    EXPECT_STREQ(e.what(), "Unable to retrieve path of the program directory!");
  }
  const EntryRef entry = module->FindEntry(hash);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetLastStatusCheckTime(), clock.now());
  EXPECT_EQ(entry->GetInsertedCount(), 1);

  module->OnPushNotification();
  EXPECT_EQ(CountLogLines(process_log,
                          "zel::pendra::detail::PendraModule::OnPushNotification: Unable to retrieve path of "
                          "the program directory!"),
            1);
  EXPECT_TRUE(signals->events().empty());
}

TEST_F(FaultInjectionTest, SubmitterThatCannotStartIsNotAnError) {
  for (const uint32_t code : {platform::kErrorFileNotFound, platform::kErrorAccessDenied, platform::kErrorBadExeFormat}) {
    SCOPED_TRACE(code);
    env.start_result = code;
    clock.Advance(kSecond);
    EXPECT_NO_THROW(module->SendFileToServer(hash, nullptr, 0));
    EXPECT_EQ(module->FindEntry(hash)->GetSubmitTime(), clock.now());
    EXPECT_EQ(module->last_submitter_launch(), clock.now());
  }
  EXPECT_EQ(env.starts(), 3);
}

// The real platform, with a program folder that holds no submitter.
TEST_F(ModuleTest, MissingSubmitterProgramIsNotAnError) {
  const Hash hash = TestHash(3);
  module->AddFile(hash, L"/a", 0, L"");
  EXPECT_NO_THROW(module->SendFileToServer(hash, nullptr, 0));
  EXPECT_EQ(module->FindEntry(hash)->GetSubmitTime(), clock.now());
  EXPECT_EQ(module->last_submitter_launch(), clock.now());
}

}  // namespace
}  // namespace zel::pendra::detail::testing
