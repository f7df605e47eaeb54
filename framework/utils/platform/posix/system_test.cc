/*
 * Checks the Linux implementation of the Windows-style system calls: environment lookup and
 * expansion, known folders, the module's own path, random data and system figures, and the empty
 * volume table. Tests that depend on environment variables set or remove them first, since those
 * are shared by the whole process and outlast a test.
 */
#include "framework/utils/platform/system.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/volumes.h"

namespace zel::platform {
namespace {

// Measures first, then expands into a buffer of exactly that size. The size counts the terminator,
// so even an empty text needs 1 and the buffer is never empty.
std::wstring Expand(const wchar_t* text) {
  const uint32_t needed = ExpandEnvironmentStrings(text, nullptr, 0);
  std::vector<wchar_t> buffer(needed);
  EXPECT_EQ(ExpandEnvironmentStrings(text, buffer.data(), needed), needed);
  return std::wstring(buffer.data());
}

TEST(PosixEnvironmentTest, ReadsVariablesAsWideText) {
  ::setenv("PENDRA_TEST_VALUE", "k\xC3\xA4se", 1);
  std::wstring value;
  ASSERT_TRUE(GetEnvironmentVariable(L"PENDRA_TEST_VALUE", &value));
  // The two UTF-8 bytes C3 A4 arrive as a single wide character.
  EXPECT_EQ(value, L"k\u00E4se");
  ::unsetenv("PENDRA_TEST_VALUE");
  EXPECT_FALSE(GetEnvironmentVariable(L"PENDRA_TEST_VALUE", &value));
  EXPECT_EQ(LastError(), kErrorEnvvarNotFound);
  EXPECT_FALSE(GetEnvironmentVariable(L"", &value));
}

TEST(PosixEnvironmentTest, ExpandsReferencesAsWindowsDoes) {
  ::setenv("SystemDrive", "C:", 1);
  ::setenv("PENDRA_EMPTY", "", 1);
  ::unsetenv("PENDRA_UNKNOWN");
  // In "50% of %SystemDrive%" the first two percent signs pair up around the name " of ", which is
  // unknown and copied as it stands. Scanning resumes at "SystemDrive%", whose percent sign has no
  // partner left, so nothing is expanded.
  const struct {
    const wchar_t* source;
    const wchar_t* expanded;
  } cases[] = {
      {L"%SystemDrive%\\Korvo", L"C:\\Korvo"},
      {L"%SystemDrive%%SystemDrive%", L"C:C:"},
      {L"a%PENDRA_EMPTY%b", L"ab"},
      {L"%PENDRA_UNKNOWN%\\x", L"%PENDRA_UNKNOWN%\\x"},
      // Scanning goes on after an unknown reference's closing percent.
      {L"%PENDRA_UNKNOWN%SystemDrive%", L"%PENDRA_UNKNOWN%SystemDrive%"},
      {L"100%", L"100%"},
      {L"50% of %SystemDrive%", L"50% of %SystemDrive%"},
      {L"%%", L"%%"},
      {L"%systemdrive%", L"%systemdrive%"},  // the Linux environment is case-sensitive
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(Expand(c.source), c.expanded) << c.source;
}

TEST(PosixEnvironmentTest, ExpansionWritesOnlyIntoABufferThatFits) {
  ::setenv("SystemDrive", "C:", 1);
  wchar_t buffer[8] = {L'x', L'x', L'x', L'x', L'x', L'x', L'x', L'x'};
  // "C:\\ab" and its terminator need 6.
  EXPECT_EQ(ExpandEnvironmentStrings(L"%SystemDrive%\\ab", buffer, 5), 6u);
  // A capacity of 5 is one short, so the buffer stays untouched instead of receiving a truncated
  // text.
  EXPECT_EQ(buffer[0], L'x');
  EXPECT_EQ(ExpandEnvironmentStrings(L"%SystemDrive%\\ab", buffer, 6), 6u);
  EXPECT_EQ(std::wstring(buffer), L"C:\\ab");
  // Zero is a clear sign of failure, because a successful call counts at least the terminator.
  EXPECT_EQ(ExpandEnvironmentStrings(nullptr, buffer, 8), 0u);
  EXPECT_EQ(LastError(), kErrorInvalidParameter);
}

TEST(PosixKnownFoldersTest, CommonApplicationDataComesFromTheLayerSetting) {
  // The call takes no size and relies on room for kMaxPath characters.
  wchar_t buffer[kMaxPath];
  ::setenv("PENDRA_COMMON_APPDATA", "/tmp/pendra data", 1);
  EXPECT_EQ(GetShellFolderPath(kCsidlCommonAppData, buffer), 0);
  EXPECT_EQ(std::wstring(buffer), L"/tmp/pendra data");
  // Flag bits are masked off before the folder is identified.
  EXPECT_EQ(GetShellFolderPath(kCsidlCommonAppData | 0x8000, buffer), 0);  // CSIDL_FLAG_CREATE

  ::unsetenv("PENDRA_COMMON_APPDATA");
  EXPECT_EQ(GetShellFolderPath(kCsidlCommonAppData, buffer), 0);
  EXPECT_EQ(std::wstring(buffer), L"/var/lib");

  ::setenv("PENDRA_COMMON_APPDATA", std::string(kMaxPath, 'a').c_str(), 1);
  // The path has exactly kMaxPath characters, which leaves no room for the terminator.
  EXPECT_EQ(GetShellFolderPath(kCsidlCommonAppData, buffer), kEFail);
  // These folders are refused by their identifier, before any setting is read.
  EXPECT_EQ(GetShellFolderPath(kCsidlWindows, buffer), kEFail);
  EXPECT_EQ(GetShellFolderPath(26, buffer), kEFail);  // CSIDL_APPDATA
  EXPECT_LT(kEFail, 0);
}

TEST(PosixKnownFoldersTest, WindowsFolderComesFromTheLayerSetting) {
  wchar_t buffer[kMaxPath];
  ::unsetenv("PENDRA_WINDOWS_DIR");
  EXPECT_EQ(GetWindowsDirectory(buffer, kMaxPath), 1u);
  EXPECT_EQ(std::wstring(buffer), L"/");

  ::setenv("PENDRA_WINDOWS_DIR", "/srv/windows", 1);
  // On success the result is the length without the terminator, here 12. When the buffer is too
  // small it is the size including the terminator, so a capacity of 12 yields 13.
  EXPECT_EQ(GetWindowsDirectory(buffer, kMaxPath), 12u);
  EXPECT_EQ(std::wstring(buffer), L"/srv/windows");
  EXPECT_EQ(GetWindowsDirectory(buffer, 12), 13u);  // too small: the size needed
}

TEST(PosixOwnFileTest, NamesTheRealPathOfTheBinaryThatHoldsTheCode) {
  // Linked statically, the layer's code is part of this test program.
  char program[PATH_MAX];
  // readlink adds no terminator, so one byte is held back for it.
  const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
  ASSERT_GT(length, 0);
  program[length] = '\0';
  std::wstring name;
  ASSERT_TRUE(GetOwnMappedFileName(&name));
  // The expected name is widened byte by byte, which matches only when the program's path is plain
  // ASCII.
  EXPECT_EQ(name, std::wstring(program, program + length));
}

TEST(PosixEntropyTest, EverySourceAnswers) {
  uint64_t words[4] = {};
  ASSERT_TRUE(CryptoRandom(words, sizeof words));
  // Four random words that are all zero would be a chance of 1 in 2^256, so this in effect detects
  // a buffer that was never filled.
  EXPECT_FALSE(words[0] == 0 && words[1] == 0 && words[2] == 0 && words[3] == 0);
  std::vector<unsigned char> large(100000);
  EXPECT_TRUE(CryptoRandom(large.data(), static_cast<uint32_t>(large.size())));

  uint64_t physical = 0, page_file = 0;
  ASSERT_TRUE(MemoryStatus(&physical, &page_file));
  EXPECT_GT(physical, 0u);
  // The page file figure includes physical memory, so it cannot be the smaller one.
  EXPECT_GE(page_file, physical);

  uint64_t free_bytes = 0;
  EXPECT_TRUE(DiskFreeBytes(&free_bytes));

  uint64_t idle = 0, kernel = 0, user = 0;
  ASSERT_TRUE(SystemTimes(&idle, &kernel, &user));
  // Kernel time includes idle time, as on Windows, so the total is kernel plus user without adding
  // idle again.
  EXPECT_GE(kernel, idle);
  EXPECT_GT(kernel + user, 0u);

  int64_t frequency = 0, first = 0, second = 0;
  ASSERT_TRUE(PerformanceFrequency(&frequency));
  // The counter ticks in nanoseconds.
  EXPECT_EQ(frequency, 1000000000);
  ASSERT_TRUE(PerformanceCounter(&first));
  ASSERT_TRUE(PerformanceCounter(&second));
  // Two readings may be equal, but the counter must not run backwards.
  EXPECT_GE(second, first);
}

TEST(PosixVolumeTableTest, LinuxHasNoVolumes) {
  // The stale entry shows that a failing call still clears the list.
  std::vector<std::wstring> names{L"stale"};
  uint32_t next_error = 0;
  EXPECT_FALSE(VolumeTable::Default()->Volumes(&names, &next_error));
  // An enumeration without entries reports its end in the Windows manner, as "no more files".
  EXPECT_EQ(LastError(), kErrorNoMoreFiles);
  EXPECT_TRUE(names.empty());
  std::wstring target;
  EXPECT_FALSE(VolumeTable::Default()->QueryDosDevice(L"C:", &target));
  // Each call must hand out the same table object.
  EXPECT_EQ(VolumeTable::Default(), VolumeTable::Default());
}

}  // namespace
}  // namespace zel::platform
