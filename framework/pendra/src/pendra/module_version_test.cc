// The version of the module's own file: read once per process, and a read
// that fails says which file and why. The module is linked into this test
// program, which the build stamps as it stamps the library, so the
// module's own file is the program's.
#include "framework/pendra/src/pendra/module_version.h"

#include <mutex>
#include <set>
#include <string>

#include "framework/pendra/src/pendra/module_test_fixture.h"
#include "framework/utils/file_version.h"
#include "framework/utils/nt_path.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "zel/exceptions/error.h"

namespace zel::pendra::detail::testing {
namespace {

const char kAnchor = 0;  // an object of this program, to name its file

std::wstring OwnFile() { return utils::module_file_path(&kAnchor); }

// The version the build stamped.
std::string Stamped() {
  return std::to_string(ZEL_PROJECT_VERSION_MAJOR) + "." + std::to_string(ZEL_PROJECT_VERSION_MINOR) + "." +
         std::to_string(ZEL_PROJECT_VERSION_PATCH) + "." + std::to_string(ZEL_PROJECT_VERSION_TWEAK);
}

// The call on the module's own file that fails.
enum class Step { open, size, read };

// Counts the opens and reads of one file, and fails the chosen one of them.
class ModuleFileReads : public platform::EnvWrapper {
 public:
  explicit ModuleFileReads(std::wstring path) : EnvWrapper(platform::Env::Default()), path_(std::move(path)) {}

  // Fails the `nth` (from 1) call of `step` with `code`; a read fails by
  // coming back short when `code` is 0.
  void Fail(Step step, int nth, uint32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    step_ = step;
    nth_ = nth;
    code_ = code;
  }
  int opens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
  }
  int reads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }

  platform::FileHandle OpenFile(const std::wstring& path, uint32_t access, uint32_t share, uint32_t disposition,
                                uint32_t flags) override {
    if (path == path_) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (Fails(Step::open, ++opens_)) return platform::kInvalidFile;
    }
    const platform::FileHandle file = EnvWrapper::OpenFile(path, access, share, disposition, flags);
    if (path == path_ && file != platform::kInvalidFile) {
      std::lock_guard<std::mutex> lock(mutex_);
      watched_.insert(file);
    }
    return file;
  }
  bool GetFileSize(platform::FileHandle file, int64_t* size) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (watched_.count(file) != 0 && Fails(Step::size, ++sizes_)) return false;
    }
    return EnvWrapper::GetFileSize(file, size);
  }
  bool ReadFile(platform::FileHandle file, void* buffer, uint32_t size, uint32_t* read) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reads_ += watched_.count(file) != 0;
    }
    return EnvWrapper::ReadFile(file, buffer, size, read);
  }
  bool ReadFileAt(platform::FileHandle file, uint64_t offset, void* buffer, uint32_t size, uint32_t* read) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (watched_.count(file) != 0 && Fails(Step::read, ++reads_)) {
        if (code_ != 0) return false;
        // The file ends sooner than its headers say.
        const bool ok = EnvWrapper::ReadFileAt(file, offset, buffer, size / 2, read);
        return ok;
      }
    }
    return EnvWrapper::ReadFileAt(file, offset, buffer, size, read);
  }
  void CloseFile(platform::FileHandle file) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      watched_.erase(file);
    }
    EnvWrapper::CloseFile(file);
  }

 private:
  bool Fails(Step step, int count) {
    if (nth_ == 0 || step != step_ || count != nth_) return false;
    if (code_ != 0) platform::SetLastError(code_);
    return true;
  }

  const std::wstring path_;
  mutable std::mutex mutex_;
  Step step_ = Step::open;
  int nth_ = 0;
  uint32_t code_ = 0;
  int opens_ = 0;
  int sizes_ = 0;
  int reads_ = 0;
  std::set<platform::FileHandle> watched_;
};

struct Fault {
  const char* what;
  Step step;
  int nth;
  uint32_t code;  // 0: the read comes back short
  uint32_t expected_code;
};

// Every call of the read of the module's own file: the open, the size, and
// each of the reads (the ELF header, the section headers, their names, the
// version section) with a disk error, a device failure and a refusal.
const Fault kFaults[] = {
    {"open refused", Step::open, 1, platform::kErrorAccessDenied, platform::kErrorAccessDenied},
    {"open of a vanished file", Step::open, 1, platform::kErrorFileNotFound, platform::kErrorFileNotFound},
    {"size", Step::size, 1, platform::kErrorIoDevice, platform::kErrorIoDevice},
    {"header", Step::read, 1, platform::kErrorIoDevice, platform::kErrorIoDevice},
    {"section headers", Step::read, 2, platform::kErrorGenFailure, platform::kErrorGenFailure},
    {"section names", Step::read, 3, platform::kErrorAccessDenied, platform::kErrorAccessDenied},
    {"version section", Step::read, 4, platform::kErrorIoDevice, platform::kErrorIoDevice},
    {"header cut short", Step::read, 1, 0, platform::kErrorResourceTypeNotFound},
    {"section headers cut short", Step::read, 2, 0, platform::kErrorResourceTypeNotFound},
};

TEST(ModuleVersionTest, EveryReadFaultNamesTheFileAndTheCause) {
  const std::wstring own = OwnFile();
  for (const Fault& fault : kFaults) {
    SCOPED_TRACE(fault.what);
    ModuleFileReads env(own);
    platform::ScopedEnvOverride use(&env);
    ModuleVersion version([&own] { return utils::file_version(own); });
    env.Fail(fault.step, fault.nth, fault.code);
    try {
      version.Text();
      ADD_FAILURE() << "no error";
    } catch (const exceptions::error& e) {
      EXPECT_EQ(e.code(), static_cast<int32_t>(fault.expected_code));
      EXPECT_EQ(std::string(e.what()), "GetFileVersionInfoSizeW '" + to_narrow(own) +
                                           "': " + platform::ErrorText(fault.expected_code));
    }
    // A failed read is not kept: the next caller reads the file again.
    env.Fail(fault.step, 0, 0);
    EXPECT_EQ(to_narrow(version.Text()), Stamped());
  }
}

TEST(ModuleVersionTest, TheFileIsReadOnceInFewCalls) {
  const std::wstring own = OwnFile();
  ModuleFileReads env(own);
  platform::ScopedEnvOverride use(&env);
  ModuleVersion version([&own] { return utils::file_version(own); });
  EXPECT_EQ(to_narrow(version.Text()), Stamped());
  // The size and then the block, as the Windows calls go: each an open and
  // four reads.
  EXPECT_EQ(env.opens(), 2);
  EXPECT_EQ(env.reads(), 8);
  EXPECT_EQ(to_narrow(version.Text()), Stamped());
  EXPECT_EQ(env.opens(), 2);
  EXPECT_EQ(env.reads(), 8);
}

TEST_F(ModuleTest, ASecondInitializeReadsNothingOfTheModulesFile) {
  ModuleFileReads env(OwnFile());
  platform::ScopedEnvOverride use(&env);
  module->Initialize(L"A", L"B", L"C");
  const auto other = std::make_shared<PendraModule>();
  other->Initialize(L"D", L"E", L"F");
  EXPECT_EQ(env.opens(), 0);
  EXPECT_EQ(env.reads(), 0);
  EXPECT_EQ(to_narrow(ModuleVersionText()), Stamped());
}

}  // namespace
}  // namespace zel::pendra::detail::testing
