/*
 * Pins down what code that throws and catches these exceptions relies on: the codes and messages
 * of the constructors, copies that own their text, and which handlers catch which type. The type
 * relations are checked at compile time and again at run time with nested handlers.
 */
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <type_traits>

#include "framework/utils/threading/cancellation.h"
#include "zel/exceptions/error.h"

namespace zel::exceptions {
namespace {

static_assert(std::is_base_of_v<std::exception, error>);
static_assert(std::is_base_of_v<std::exception, fatal>);
// Unrelated in both directions, so that a handler for one type cannot swallow the other.
static_assert(!std::is_base_of_v<error, fatal> && !std::is_base_of_v<fatal, error>);
static_assert(!std::is_base_of_v<std::exception, threading::canceled_exception>);

TEST(ExceptionsTest, EmptyFormatGivesEmptyMessage) {
  EXPECT_STREQ(error("").what(), "");
  EXPECT_STREQ(error(5, "").what(), "");
  EXPECT_STREQ(error(L"").what(), "");
  EXPECT_STREQ(error(5, L"").what(), "");
  EXPECT_STREQ(fatal("").what(), "");
  EXPECT_STREQ(fatal(87, "").what(), "");
}

TEST(ExceptionsTest, CodesOfEachConstructor) {
  EXPECT_EQ(error(2).code(), 2);
  EXPECT_STREQ(error(2).what(), "");
  EXPECT_EQ(error("x").code(), -1);
  EXPECT_EQ(error(L"x").code(), -1);
  EXPECT_EQ(error(32, "x").code(), 32);
  // The value does not fit a signed 32-bit integer, so the cast wraps it: 2147942405 - 4294967296
  // = -2147024891.
  EXPECT_EQ(error(static_cast<int32_t>(0x80070005u), L"x").code(), -2147024891);
  EXPECT_EQ(fatal("x").code(), -1);
  EXPECT_EQ(fatal(87, "x").code(), 87);
}

TEST(ExceptionsTest, MarkerFatalIsAccessViolationWithoutMessage) {
  const fatal e(marker);
  EXPECT_EQ(e.code(), -1073741819);
  EXPECT_EQ(e.code(), fatal::kAccessViolation);
  EXPECT_STREQ(e.what(), "");
}

TEST(ExceptionsTest, FormatsNarrowMessages) {
  EXPECT_STREQ(error(3, "zel::Files::ReadFile: cannot read %s (%d bytes)", "a.bin", 12).what(),
               "zel::Files::ReadFile: cannot read a.bin (12 bytes)");
  EXPECT_STREQ(fatal("Pendra used without initialization.").what(), "Pendra used without initialization.");
}

TEST(ExceptionsTest, WideMessageIsUtf8) {
  // In this wide format %s takes a wide argument, as in Microsoft's runtime, where standard C
  // would expect a narrow one.
  const error e(2, L"cannot open %s", L"/tmp/f\u00fcr/entry.dat");
  EXPECT_STREQ(e.what(), "cannot open /tmp/f\xc3\xbcr/entry.dat");
  EXPECT_EQ(e.code(), 2);
  const std::wstring long_path = L"/" + std::wstring(2000, L'\u00fc');
  // The slash takes one byte and each of the 2000 letters two in UTF-8, 4001 in all, so a cut-off
  // message would show here.
  EXPECT_EQ(std::string(error(L"%s", long_path.c_str()).what()).size(), 1 + 2 * 2000u);
}

TEST(ExceptionsTest, PercentInAPathArgumentIsCopied) {
  // Inserted text is not scanned again, so the %s and %d inside the path do not consume arguments
  // that were never passed.
  EXPECT_STREQ(error("%s", "C:\\100%s\\%d.txt").what(), "C:\\100%s\\%d.txt");
  EXPECT_STREQ(error(5, L"%s", L"C:\\100%s\\%d.txt").what(), "C:\\100%s\\%d.txt");
}

TEST(ExceptionsTest, CopyOutlivesTheOriginal) {
  auto original = std::make_unique<error>(32, "sharing violation on %s", "entry.dat");
  error copy(*original);
  // Frees the original before the copy is read; a message shared by pointer would dangle here.
  original.reset();
  EXPECT_EQ(copy.code(), 32);
  EXPECT_STREQ(copy.what(), "sharing violation on entry.dat");

  fatal assigned("before");
  {
    const fatal source(87, "after %d", 1);
    // Assignment must replace both the code -1 and the old text, and the result must survive the
    // end of this block.
    assigned = source;
  }
  EXPECT_EQ(assigned.code(), 87);
  EXPECT_STREQ(assigned.what(), "after 1");
}

TEST(ExceptionsTest, CaughtThroughTheStandardBase) {
  try {
    throw error(5, "denied");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "denied");
    // std::exception has no code(), so a handler that caught by the standard base needs this cast
    // to reach it.
    const auto* base = dynamic_cast<const detail::base*>(&e);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->code(), 5);
  }
}

TEST(ExceptionsTest, ErrorHandlerDoesNotCatchFatal) {
  bool caught_error = false;
  bool caught_fatal = false;
  try {
    // The inner handler gets the first chance, so caught_error would be set if fatal derived from
    // error.
    try {
      throw fatal(87, "bad");
    } catch (const error&) {
      caught_error = true;
    }
  } catch (const fatal&) {
    caught_fatal = true;
  }
  EXPECT_FALSE(caught_error);
  EXPECT_TRUE(caught_fatal);
}

TEST(ExceptionsTest, StandardHandlerLetsCancellationPass) {
  bool caught_standard = false;
  bool caught_cancel = false;
  try {
    try {
      throw threading::canceled_exception{};
    } catch (const std::exception&) {
      caught_standard = true;
    }
  } catch (const threading::canceled_exception&) {
    caught_cancel = true;
  }
  EXPECT_FALSE(caught_standard);
  EXPECT_TRUE(caught_cancel);
}

}  // namespace
}  // namespace zel::exceptions
