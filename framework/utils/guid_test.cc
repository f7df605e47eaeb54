/*
 * Pins the byte order of the GUID conversions and the exact text form with fixed values, then
 * checks that generated GUIDs are well formed and distinct, also when several threads draw them at
 * once.
 */
#include "framework/utils/guid.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zel::utils {
namespace {

TEST(GuidTest, TextOfMemoryBytes00To0F) {
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i);
  const guid value = guid_from_bytes(bytes);
  // Bytes 00 01 02 03 in memory read little-endian as 0x03020100, which is why the first three
  // text groups look reversed and the last two do not.
  EXPECT_EQ(value.data1, 0x03020100u);
  EXPECT_EQ(guid_text(value), L"03020100-0504-0706-0809-0a0b0c0d0e0f");

  uint8_t back[16];
  guid_to_bytes(value, back);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 16), std::vector<uint8_t>(bytes, bytes + 16));
}

TEST(GuidTest, TextKeepsLeadingZerosAndIsLowerCase) {
  guid value;
  value.data1 = 0xABCDEFu;
  value.data2 = 0xA;
  value.data4[7] = 0xFF;
  EXPECT_EQ(guid_text(value), L"00abcdef-000a-0000-0000-0000000000ff");

  uint8_t ones[16];
  for (uint8_t& byte : ones) byte = 0xFF;
  EXPECT_EQ(guid_text(guid_from_bytes(ones)), L"ffffffff-ffff-ffff-ffff-ffffffffffff");
}

bool IsVersion4Variant1(const std::wstring& text) {
  // The size check comes first to keep the indexing in range. Index 14 holds the version digit;
  // index 19 starts with the variant bits 10, leaving 8, 9, a or b.
  return text.size() == 36 && text[8] == L'-' && text[13] == L'-' && text[18] == L'-' && text[23] == L'-' &&
         text[14] == L'4' && std::wstring(L"89ab").find(text[19]) != std::wstring::npos;
}

TEST(GuidTest, ConsecutiveGuidsDiffer) {
  EXPECT_NE(guid_text(new_guid()), guid_text(new_guid()));
}

TEST(GuidTest, GuidsFromManyThreadsAreDistinctVersion4Guids) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 12500;
  std::vector<std::vector<std::wstring>> texts(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread fills only its own inner vector and the outer one is never resized, so no lock
    // is needed.
    threads.emplace_back([&texts, t] {
      texts[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) texts[t].push_back(guid_text(new_guid()));
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<std::wstring> distinct;
  for (const auto& list : texts) {
    for (const std::wstring& text : list) {
      ASSERT_TRUE(IsVersion4Variant1(text)) << std::string(text.begin(), text.end());
      distinct.insert(text);
    }
  }
  EXPECT_EQ(distinct.size(), size_t{kThreads} * kPerThread);
}

}  // namespace
}  // namespace zel::utils
