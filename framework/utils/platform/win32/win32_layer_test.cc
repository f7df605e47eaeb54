// The Win32 layer against the real system (Wine in the cross build): share
// modes and replacements of held files, the registry in the 32-bit view, the shell folder and its registry
// fallback, the module's own mapped file and its version, the hidden start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/utils/platform/win32/windows_api.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <iterator>
#include <string>
#include <vector>

#include "framework/utils/file_content.h"
#include "framework/utils/file_version.h"
#include "framework/utils/folders.h"
#include "framework/utils/nt_path.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/known_folders.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/module_file.h"
#include "framework/utils/platform/registry.h"
#include "framework/utils/platform/test_machine.h"
#include "framework/utils/registry.h"
#include "framework/utils/text.h"
#include "zel/exceptions/error.h"

namespace zel::platform {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kProductKey[] = L"SOFTWARE\\KORVO Software\\Korvo";
constexpr wchar_t kShellFolders[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

class Win32LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("pendra-win32-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::wstring Path(const wchar_t* name) const { return (root_ / name).wstring(); }

  fs::path root_;
};

TEST_F(Win32LayerTest, WriterWithoutSharingLocksOutTheReaderWithSharingViolation) {
  Env* env = Env::Default();
  const std::wstring path = Path(L"held.bin");
  const FileHandle writer = env->OpenFile(path, kGenericWrite, kShareNone, kCreateAlways, kAttributeNormal);
  ASSERT_NE(writer, kInvalidFile);
  EXPECT_EQ(env->OpenFile(path, kFileReadData, kShareRead | kShareDelete, kOpenExisting, kFlagSequentialScan),
            kInvalidFile);
  EXPECT_EQ(LastError(), kErrorSharingViolation);
  try {
    utils::get_file_content(path);
    ADD_FAILURE() << "no exception";
  } catch (const exceptions::error& e) {
    EXPECT_EQ(e.code(), 32);
  }
  env->CloseFile(writer);
  EXPECT_TRUE(utils::get_file_content(path).empty());
}

// A handle that does not share deletion keeps the file until it is closed
// (a reader in another process, a writer): the replacement gives up at once
// with the sharing violation that a writer opening the file would meet.
TEST_F(Win32LayerTest, FileHeldWithoutDeleteSharingIsNotReplacedAndKeepsItsContent) {
  Env* env = Env::Default();
  const struct {
    const char* holder;
    uint32_t access;
    uint32_t share;
  } kCases[] = {
      {"reader sharing reads", kFileReadData, kShareRead},
      {"reader sharing reads and writes", kFileReadData, kShareRead | kShareWrite},
      {"writer sharing nothing", kGenericWrite, kShareNone},
  };
  const std::wstring target = Path(L"entry");
  const std::wstring replacement = Path(L"replacement");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.holder);
    std::ofstream(root_ / "entry", std::ios::binary | std::ios::trunc) << "old";
    std::ofstream(root_ / "replacement", std::ios::binary | std::ios::trunc) << "new";
    const FileHandle holder = env->OpenFile(target, c.access, c.share, kOpenExisting, kAttributeNormal);
    ASSERT_NE(holder, kInvalidFile);
    EXPECT_FALSE(env->ReplaceFile(replacement, target));
    EXPECT_EQ(LastError(), kErrorSharingViolation);
    env->CloseFile(holder);
    EXPECT_EQ(utils::get_file_content(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(env->ReplaceFile(replacement, target));
    EXPECT_EQ(utils::get_file_content(target), (std::vector<uint8_t>{'n', 'e', 'w'}));
  }
}

// A read of a pipe or a character device would wait for its peer: the
// layer opens files on a disk only. An existing file still leaves 183.
TEST_F(Win32LayerTest, PipesAndDevicesAreRefusedAndFilesKeepTheOpensCode) {
  Env* env = Env::Default();
  const std::wstring pipe_name = L"\\\\.\\pipe\\" + root_.filename().wstring();
  const HANDLE pipe = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  for (const std::wstring& path : {std::wstring(L"NUL"), pipe_name}) {
    SetLastError(0);
    EXPECT_EQ(env->OpenFile(path, kGenericRead | kGenericWrite, kShareRead | kShareWrite, kOpenExisting,
                            kAttributeNormal),
              kInvalidFile);
    EXPECT_EQ(LastError(), kErrorAccessDenied);
  }
  ::CloseHandle(pipe);

  const std::wstring path = Path(L"existing.bin");
  env->CloseFile(env->OpenFile(path, kGenericWrite, kShareNone, kCreateAlways, kAttributeNormal));
  const FileHandle file = env->OpenFile(path, kGenericWrite, kShareNone, kOpenAlways, kAttributeNormal);
  ASSERT_NE(file, kInvalidFile);
  EXPECT_EQ(LastError(), kErrorAlreadyExists);
  env->CloseFile(file);
}

// A link to a folder lists as a folder and says it is a link, so that a
// walk of sub-folders can leave it and never loop; nothing on Windows lists
// as neither file nor folder.
TEST_F(Win32LayerTest, ListFolderTellsFoldersAndLinksToThem) {
  Env* env = Env::Default();
  env->CloseFile(env->OpenFile(Path(L"file.bin"), kGenericWrite, kShareNone, kCreateAlways, kAttributeNormal));
  ASSERT_TRUE(env->CreateDirectory(Path(L"sub")));
  std::error_code no_link;
  fs::create_directory_symlink(root_ / "sub", root_ / "link", no_link);  // may need a privilege
  std::vector<DirectoryEntry> entries;
  ASSERT_TRUE(env->ListFolder(root_.wstring(), &entries));
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& l, const DirectoryEntry& r) { return l.name < r.name; });
  ASSERT_EQ(entries.size(), no_link ? 2u : 3u);
  EXPECT_EQ(entries.front().name, L"file.bin");
  EXPECT_FALSE(entries.front().is_directory || entries.front().is_link || entries.front().is_other);
  EXPECT_EQ(entries.back().name, L"sub");
  EXPECT_TRUE(entries.back().is_directory);
  EXPECT_FALSE(entries.back().is_link || entries.back().is_other);
  if (!no_link) {
    EXPECT_EQ(entries[1].name, L"link");
    EXPECT_TRUE(entries[1].is_directory && entries[1].is_link);
    EXPECT_FALSE(entries[1].is_other);
  }
}

TEST_F(Win32LayerTest, CommonAppDataComesFromTheShellWhileItsFolderExists) {
  ASSERT_TRUE(testing::SetCommonAppDataFolder(root_.wstring()));
  EXPECT_EQ(utils::known_folder_path(kCsidlCommonAppData), root_.wstring());
  EXPECT_EQ(utils::product_data_folder(), (root_ / "KORVO Software" / "Korvo").wstring());
}

// The shell fails for a folder that does not exist; the module then takes
// the shell's own registry value.
TEST_F(Win32LayerTest, FailingShellLookupFallsBackToTheRegistry) {
  const std::wstring missing = Path(L"missing");
  ASSERT_TRUE(testing::SetCommonAppDataFolder(missing));
  wchar_t buffer[kMaxPath];
  EXPECT_NE(GetShellFolderPath(kCsidlCommonAppData, buffer), 0);

  const std::wstring fallback = L"D:\\Fallback\\AppData";
  ASSERT_TRUE(testing::WriteRegistryString(kShellFolders, L"Common AppData", kRegSz, fallback));
  const std::wstring folder = utils::known_folder_path(kCsidlCommonAppData);
  // Wine's shell writes what it computed back to that value before it
  // fails (Windows leaves it), so the answer is the value as it stands now.
  std::wstring stored;
  ASSERT_TRUE(utils::read_registry_string(kShellFolders, L"Common AppData", stored, 0));
  EXPECT_EQ(folder, stored);
  EXPECT_THAT(folder, ::testing::AnyOf(fallback, missing));
  EXPECT_NE(GetShellFolderPath(kCsidlCommonAppData, buffer), 0);
}

// With CSIDL_FLAG_CREATE the shell makes a missing folder, so it fails only
// for one it cannot make (below a file); the fallback ignores the flag.
TEST_F(Win32LayerTest, FailingShellLookupWithTheCreateFlagFallsBackToTheRegistry) {
  constexpr int kCreate = kCsidlCommonAppData | 0x8000;
  std::ofstream(root_ / "file") << "x";
  const std::wstring uncreatable = Path(L"file") + L"\\sub";
  ASSERT_TRUE(testing::SetCommonAppDataFolder(uncreatable));
  wchar_t buffer[kMaxPath];
  EXPECT_NE(GetShellFolderPath(kCreate, buffer), 0);

  const std::wstring fallback = L"D:\\Fallback\\AppData";
  ASSERT_TRUE(testing::WriteRegistryString(kShellFolders, L"Common AppData", kRegSz, fallback));
  const std::wstring folder = utils::known_folder_path(kCreate);
  std::wstring stored;
  ASSERT_TRUE(utils::read_registry_string(kShellFolders, L"Common AppData", stored, 0));
  EXPECT_EQ(folder, stored);
  EXPECT_THAT(folder, ::testing::AnyOf(fallback, uncreatable));
  EXPECT_FALSE(fs::exists(fs::path(uncreatable)));
}

TEST_F(Win32LayerTest, ProgramFolderIsReadInThe32BitView) {
  ASSERT_TRUE(testing::WriteRegistryString(kProductKey, L"ProgramFolder", kRegSz, L"C:\\Program Files\\KORVO"));
  EXPECT_EQ(utils::product_program_folder(), L"C:\\Program Files\\KORVO");

  uint32_t type = 0;
  uint32_t size = 0;
  EXPECT_EQ(RegistryQueryValue(kProductKey, L"ProgramFolder", kKeyQueryValue | kKeyWow64_32Key, &type, nullptr, &size),
            0);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(size, (std::wstring(L"C:\\Program Files\\KORVO").size() + 1) * 2);

  ASSERT_TRUE(testing::DeleteRegistryValue(kProductKey, L"ProgramFolder"));
  try {
    utils::product_program_folder();
    ADD_FAILURE() << "no exception";
  } catch (const exceptions::error& e) {
    EXPECT_EQ(e.code(), 2);
    EXPECT_STREQ(e.what(), "Unable to retrieve path of the program directory!");
  }
}

TEST_F(Win32LayerTest, ExpandableStringsAreExpandedPlainOnesAreNot) {
  ASSERT_TRUE(testing::WriteRegistryString(kProductKey, L"Expandable", kRegExpandSz, L"%SystemDrive%\\data"));
  ASSERT_TRUE(testing::WriteRegistryString(kProductKey, L"Plain", kRegSz, L"%SystemDrive%\\data"));
  wchar_t drive[16];
  ASSERT_NE(::GetEnvironmentVariableW(L"SystemDrive", drive, 16), 0u);
  std::wstring value;
  ASSERT_TRUE(utils::read_registry_string(kProductKey, L"Expandable", value, kKeyWow64_32Key));
  EXPECT_EQ(value, std::wstring(drive) + L"\\data");
  ASSERT_TRUE(utils::read_registry_string(kProductKey, L"Plain", value, kKeyWow64_32Key));
  EXPECT_EQ(value, L"%SystemDrive%\\data");
  testing::DeleteRegistryValue(kProductKey, L"Expandable");
  testing::DeleteRegistryValue(kProductKey, L"Plain");
}

TEST_F(Win32LayerTest, OwnMappedFileIsADevicePathThatTranslatesToThisProgram) {
  static const char kOfThisProgram = 0;
  std::wstring mapped;
  ASSERT_TRUE(GetMappedFileNameOf(&kOfThisProgram, &mapped));
  EXPECT_EQ(mapped.rfind(L"\\Device\\", 0), 0u) << fs::path(mapped).string();

  wchar_t program[MAX_PATH];
  ASSERT_NE(::GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  const std::wstring own = utils::module_file_path(&kOfThisProgram);
  EXPECT_EQ(::CompareStringOrdinal(own.c_str(), -1, program, -1, TRUE), CSTR_EQUAL)
      << fs::path(own).string() << " vs " << fs::path(program).string();
}

TEST_F(Win32LayerTest, OwnVersionResourceReadsBackAsTheProjectVersion) {
  static const char kOfThisProgram = 0;
  const struct utils::file_version version = utils::file_version(utils::module_file_path(&kOfThisProgram));
  EXPECT_EQ(version.major, ZEL_PROJECT_VERSION_MAJOR);
  EXPECT_EQ(version.minor, ZEL_PROJECT_VERSION_MINOR);
  EXPECT_EQ(version.build, ZEL_PROJECT_VERSION_PATCH);
  EXPECT_EQ(version.revision, ZEL_PROJECT_VERSION_TWEAK);
}

// A library without a version resource (the compiler's runtime, beside this
// program, carries no resources at all), and a copy of this program whose
// fixed file information lost its signature.
TEST_F(Win32LayerTest, MissingOrMalformedVersionResourceFails) {
  static const char kOfThisProgram = 0;
  const fs::path program = utils::module_file_path(&kOfThisProgram);
  std::ifstream in(program, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string key(reinterpret_cast<const char*>(L"VS_VERSION_INFO"), 15 * sizeof(wchar_t));
  // The resource section comes after the code and data, which may hold the
  // key's text too.
  const size_t signature = bytes.find("\xBD\x04\xEF\xFE", bytes.rfind(key));
  ASSERT_NE(signature, std::string::npos);
  bytes.replace(signature, 4, 4, '\0');
  std::ofstream(root_ / "unsigned.exe", std::ios::binary) << bytes;

  const struct {
    fs::path file;
    std::string failure;
  } kCases[] = {
      {program.parent_path() / "libgcc_s_dw2-1.dll", "GetFileVersionInfoSizeW"},
      {root_ / "unsigned.exe", "VerQueryValueW signature is invalid"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file.string());
    ASSERT_TRUE(fs::exists(c.file));
    try {
      utils::file_version(c.file.wstring());
      ADD_FAILURE() << "no exception";
    } catch (const exceptions::error& e) {
      // The failed call first, then the file (and for a failed call why).
      const std::string named = c.failure + " '" + to_narrow(c.file.wstring()) + "'";
      EXPECT_EQ(std::string(e.what()).rfind(named, 0), 0u) << e.what();
    }
  }
}

TEST_F(Win32LayerTest, HiddenProcessGetsTheExactCommandLineAndAHiddenWindow) {
  const std::wstring output = Path(L"probe.txt");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"PENDRA_STARTUP_PROBE_FILE", output.c_str()));
  const std::wstring probe = fs::path(ZEL_STARTUP_PROBE_PATH).wstring();
  const std::wstring command_line = L"\"" + probe + L"\" --send submits --path \"" + Path(L"submit folder");
  ASSERT_EQ(Env::Default()->StartHiddenProcess(command_line), 0u);

  // The start is never waited for; the probe's own file says it ran.
  for (int i = 0; i < 600 && !fs::exists(output); ++i) ::Sleep(50);
  ASSERT_TRUE(fs::exists(output));
  std::ifstream raw(fs::path(output), std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(raw), std::istreambuf_iterator<char>()};
  const size_t newline = bytes.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_EQ(bytes.substr(0, newline), std::to_string(STARTF_USESHOWWINDOW) + " " + std::to_string(SW_HIDE));
  const std::string line_bytes = bytes.substr(newline + 1);
  const std::wstring line(reinterpret_cast<const wchar_t*>(line_bytes.data()), line_bytes.size() / sizeof(wchar_t));
  EXPECT_EQ(line, command_line);

  EXPECT_EQ(Env::Default()->StartHiddenProcess(L"\"" + Path(L"missing.exe") + L"\" x"), kErrorFileNotFound);
}

}  // namespace
}  // namespace zel::platform
