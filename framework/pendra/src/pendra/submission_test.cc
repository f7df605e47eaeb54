// Submissions: request files and the submitter's command line.
#include "framework/pendra/src/pendra/module_test_fixture.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/utils/platform/command_line.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/executable.h"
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

}  // namespace
}  // namespace zel::pendra::detail::testing
