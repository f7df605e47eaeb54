/*
 * Drains whole texts through ExportChunks and compares the runs it yields, or expects its
 * exception.
 */
#include "tools/pendractl/export_chunks.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pendractl {
namespace {

std::vector<std::wstring> ChunksOf(const std::wstring& text, size_t most) {
  ExportChunks chunks(text);
  std::vector<std::wstring> all;
  for (std::wstring chunk; chunks.Next(most, &chunk);) all.push_back(chunk);
  return all;
}

// Runs of whole objects, whatever a path holds: braces, brackets, quotes
// and backslashes inside strings are text.
TEST(ExportChunksTest, TakesWholeEntriesAFewAtATime) {
  // The unbalanced brace and bracket in this path would upset the depth count if strings were not
  // skipped.
  const std::wstring a = LR"({"file_paths":["C:\\a}{[.exe"],"hash":[1,-2]})";
  // This signer ends in an escaped backslash, so the quote after it does close the string.
  const std::wstring b = LR"({"signer":"say \"}]\" \\","hash":[3]})";
  const std::wstring c = LR"({"hash":[4]})";
  const std::wstring text = L"[" + a + L"," + b + L",\n" + c + L"]\n";
  // Three entries by twos give a full run and a shorter one; the line break before the third is
  // dropped.
  EXPECT_EQ(ChunksOf(text, 2), (std::vector<std::wstring>{L"[" + a + L"," + b + L"]", L"[" + c + L"]"}));
  EXPECT_EQ(ChunksOf(text, 3), (std::vector<std::wstring>{L"[" + a + L"," + b + L"," + c + L"]"}));
  EXPECT_TRUE(ChunksOf(L"[]\n", 5).empty());
  EXPECT_TRUE(ChunksOf(L" [ ] ", 5).empty());
}

TEST(ExportChunksTest, RefusesWhatIsNoArrayOfObjects) {
  // In order: empty text, no opening bracket, no closing bracket, a string left open, a number in
  // place of an object, a comma with no entry after it, and two entries without a comma.
  for (const std::wstring text : {L"", L"{}", L"[{\"a\":1}", L"[{\"a\":\"}]", L"[1]", L"[{},]", L"[{}{}]"}) {
    EXPECT_THROW(ChunksOf(text, 2), std::runtime_error) << std::string(text.begin(), text.end());
  }
}

}  // namespace
}  // namespace pendractl
