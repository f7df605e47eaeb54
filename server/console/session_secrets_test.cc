/*
 * Tests the session secrets from drawing to reading back: the form and uniqueness of fresh ones,
 * the stable digest, the comparison, the exact Set-Cookie texts and the parsing of Cookie headers.
 */
#include "server/console/session_secrets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pendra::server::console {
namespace {

TEST(SessionSecretsTest, FreshSecretsAreDistinctHexAndOnlyTheirDigestIsKept) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const SessionSecrets secrets = NewSessionSecrets();
    for (const std::string& secret : {secrets.token, secrets.csrf}) {
      EXPECT_EQ(secret.size(), 64u);
      EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
      // One set holds tokens and CSRF tokens alike, so the 100 values of the 50 rounds must all
      // differ, including the two of one session.
      EXPECT_TRUE(seen.insert(secret).second) << "drawn twice: " << secret;
    }
    const std::string digest = TokenDigest(secrets.token);
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_NE(digest, secrets.token);
    EXPECT_EQ(TokenDigest(secrets.token), digest);
  }
}

TEST(SessionSecretsTest, SameSecretComparesWholeTexts) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // The last pair differs only after an embedded NUL, where a comparison of C strings would stop
  // and call them equal.
  const Case cases[] = {{"", "", true},        {"abc", "abc", true},  {"abc", "abd", false},
                        {"abc", "abcd", false}, {"abcd", "abc", false}, {"", "a", false},
                        {std::string("a\0b", 3), std::string("a\0c", 3), false}};
  for (const Case& c : cases) EXPECT_EQ(SameSecret(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(SessionSecretsTest, TheCookieIsHttpOnlyStrictAndSecureBehindTls) {
  const std::string token(64, 'a');
  EXPECT_EQ(SessionCookie(token, false), "pendra_session=" + token + "; Path=/console; HttpOnly; SameSite=Strict");
  EXPECT_EQ(SessionCookie(token, true),
            "pendra_session=" + token + "; Path=/console; HttpOnly; SameSite=Strict; Secure");
  // The value is empty but the attributes match those of the session's cookie, with Max-Age=0
  // added.
  EXPECT_EQ(ExpiredSessionCookie(true), "pendra_session=; Path=/console; Max-Age=0; HttpOnly; SameSite=Strict; Secure");
}

TEST(SessionSecretsTest, TheTokenIsTakenOnlyFromOneWellFormedCookie) {
  const std::string token(64, 'b');
  struct Case {
    std::string header;
    std::optional<std::string> token;
  };
  // Other cookies and blanks around name and value are tolerated. Refused are an empty value, 63
  // or 65 characters, upper-case digits, a name that merely ends in the right one, and two session
  // cookies even though each is well-formed.
  const Case cases[] = {
      {"pendra_session=" + token, token},
      {"theme=dark; pendra_session=" + token + "; other=1", token},
      {"  pendra_session = " + token + " ", token},
      {"", std::nullopt},
      {"theme=dark", std::nullopt},
      {"pendra_session=", std::nullopt},
      {"pendra_session=" + token.substr(1), std::nullopt},
      {"pendra_session=" + std::string(64, 'B'), std::nullopt},
      {"pendra_session=" + token + "x", std::nullopt},
      {"xpendra_session=" + token, std::nullopt},
      {"pendra_session=" + token + "; pendra_session=" + std::string(64, 'c'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(SessionTokenFromCookies(c.header), c.token) << c.header;
}

}  // namespace
}  // namespace pendra::server::console
