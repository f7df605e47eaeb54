/*
 * Runs one table of texts through HtmlText and HtmlAttribute and compares both results exactly.
 * The rows cover HTML specials, bidi and zero-width characters, controls, bytes that are not
 * UTF-8, and text that must come through untouched.
 */
#include "server/console/html_text.h"

#include <gtest/gtest.h>

namespace pendra::server::console {
namespace {

TEST(HtmlTextTest, WhatTheBrowserWouldHideOrReadAsMarkupIsShownAsWhatItIs) {
  struct Case {
    std::string text, html, attribute;
  };
  // Broken sequences are marked byte by byte: the cut "\xE2\x80" gives two marks, not one. The
  // last row guards against narrowing a code point to a byte before comparing: U+0126 ends in
  // 0x26, which is '&', U+013C in 0x3C, '<', and U+0122 in 0x22, '"'.
  const Case cases[] = {
      {"plain.exe", "plain.exe", "plain.exe"},
      {"<script>&\"'", "&lt;script&gt;&amp;&quot;&#39;", "&lt;script&gt;&amp;&quot;&#39;"},
      {"invoice\u202Egpj.exe", "invoice<span class=\"cp\">U+202E</span>gpj.exe", "invoice[U+202E]gpj.exe"},
      {"a\u2066b\u2069", "a<span class=\"cp\">U+2066</span>b<span class=\"cp\">U+2069</span>",
       "a[U+2066]b[U+2069]"},
      {"zero\u200Bwidth", "zero<span class=\"cp\">U+200B</span>width", "zero[U+200B]width"},
      {"\uFEFFbom", "<span class=\"cp\">U+FEFF</span>bom", "[U+FEFF]bom"},
      {"tab\tnew\nline", "tab<span class=\"cp\">U+0009</span>new<span class=\"cp\">U+000A</span>line",
       "tab[U+0009]new[U+000A]line"},
      {"c1\xC2\x85", "c1<span class=\"cp\">U+0085</span>", "c1[U+0085]"},
      {"bad\xFF", "bad<span class=\"cp\">\\xFF</span>", "bad[\\xFF]"},
      {"overlong\xC0\xAF", "overlong<span class=\"cp\">\\xC0</span><span class=\"cp\">\\xAF</span>",
       "overlong[\\xC0][\\xAF]"},
      {"cut\xE2\x80", "cut<span class=\"cp\">\\xE2</span><span class=\"cp\">\\x80</span>", "cut[\\xE2][\\x80]"},
      // What is drawn as itself stays itself, whatever its script.
      {"Übersicht – 報告.pdf", "Übersicht – 報告.pdf", "Übersicht – 報告.pdf"},
      {"emoji \U0001F600", "emoji \U0001F600", "emoji \U0001F600"},
      // Code points whose low byte is a special's are no specials.
      {"\u0126\u013C\u0122", "\u0126\u013C\u0122", "\u0126\u013C\u0122"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HtmlText(c.text), c.html) << c.text;
    EXPECT_EQ(HtmlAttribute(c.text), c.attribute) << c.text;
  }
}

}  // namespace
}  // namespace pendra::server::console
