// What pendractl shows people of a path or a signer: every character that
// could change how the rest reads without being seen is marked, and
// nothing else is touched.
#include "tools/pendractl/visible_text.h"

#include <string>

#include <gtest/gtest.h>

namespace pendractl {
namespace {

TEST(VisibleTextTest, MarksWhatCannotBeSeenAndKeepsTheRest) {
  struct Case {
    std::wstring text;
    std::string shown;
  };
  const Case cases[] = {
      {L"invoice\u202Egpj.exe", "invoice<U+202E>gpj.exe"},
      {L"a\u202Ab\u202Bc\u202Cd\u202De", "a<U+202A>b<U+202B>c<U+202C>d<U+202D>e"},
      {L"\u2066x\u2067y\u2068z\u2069", "<U+2066>x<U+2067>y<U+2068>z<U+2069>"},
      {L"zero\u200Bwidth\u200Cnon\u200Djoiner\u200Eltr\u200Frtl", "zero<U+200B>width<U+200C>non<U+200D>joiner<U+200E>ltr<U+200F>rtl"},
      {L"\uFEFFbom", "<U+FEFF>bom"},
      {L"word\u2060joiner\u00ADsoft\u061Calm", "word<U+2060>joiner<U+00AD>soft<U+061C>alm"},
      {L"line\u2028para\u2029", "line<U+2028>para<U+2029>"},
      {std::wstring(L"nul\0byte", 8), "nul<U+0000>byte"},
      {L"tab\tnew\nline\rbell\aesc\x1B[31m", "tab<U+0009>new<U+000A>line<U+000D>bell<U+0007>esc<U+001B>[31m"},
      {L"del\x7F" L"c1\x85" L"csi\x9B", "del<U+007F>c1<U+0085>csi<U+009B>"},
      {L"tag\U000E0041", "tag<U+E0041>"},
      {std::wstring(1, static_cast<wchar_t>(0xD800)), "<U+D800>"},
      {std::wstring(1, static_cast<wchar_t>(0x110000)), "<U+110000>"},
      // Names in other scripts, with accents, signs and emoji, stay as they are.
      {L"Rechnung_M\u00E4rz_\u65E5\u672C\u8A9E_\u03A9mega_\u0641\u0627\u062A\u0648\u0631\u0629_\U0001F600\uFE0F.exe",
       "Rechnung_M\xC3\xA4rz_\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E_\xCE\xA9mega_\xD9\x81\xD8\xA7\xD8\xAA\xD9\x88\xD8\xB1\xD8\xA9_"
       "\xF0\x9F\x98\x80\xEF\xB8\x8F.exe"},
      {L"C:\\Users\\Me\\Downloads\\setup (1).exe", "C:\\Users\\Me\\Downloads\\setup (1).exe"},
      {L"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VisibleText(c.text), c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace pendractl
