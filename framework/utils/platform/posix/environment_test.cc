/*
 * Checks reading a variable and expanding %NAME% references against the real environment of the
 * test process. Each test first plants or removes variables with setenv and unsetenv, because the
 * code under test asks getenv at every lookup. Failures are checked through the return value and
 * the stored last error.
 */
#include "framework/utils/platform/environment.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/platform/last_error.h"

namespace zel::platform {
namespace {

// The first call only measures, and its count includes the terminator, so even an empty text gets
// a buffer of one unit.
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
  // In "50% of %SystemDrive%" the first two percent signs pair up around the unknown name " of "
  // and are copied with it; the last one is then without a partner, so SystemDrive is not
  // expanded. PENDRA_EMPTY is set, though to nothing, so its reference vanishes instead of being
  // copied.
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
  // The filler shows whether the call that is one unit short wrote anything.
  wchar_t buffer[8] = {L'x', L'x', L'x', L'x', L'x', L'x', L'x', L'x'};
  // "C:\\ab" and its terminator need 6.
  EXPECT_EQ(ExpandEnvironmentStrings(L"%SystemDrive%\\ab", buffer, 5), 6u);
  EXPECT_EQ(buffer[0], L'x');
  EXPECT_EQ(ExpandEnvironmentStrings(L"%SystemDrive%\\ab", buffer, 6), 6u);
  EXPECT_EQ(std::wstring(buffer), L"C:\\ab");
  EXPECT_EQ(ExpandEnvironmentStrings(nullptr, buffer, 8), 0u);
  EXPECT_EQ(LastError(), kErrorInvalidParameter);
}

}  // namespace
}  // namespace zel::platform
