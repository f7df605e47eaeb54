/*
 * Tests the password hashes with real libsodium calls: matching and salting, stored texts of the
 * wrong kind, outdated parameters, the length limit and the bound on concurrent hashes. Strings
 * that HashPassword would not make itself are built directly with crypto_pwhash_str_alg.
 */
#include "server/console/password_hash.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zel/exceptions/error.h"

namespace pendra::server::console {
namespace {

TEST(PasswordHashTest, MatchesOnlyItsPasswordAndSaltsEachHash) {
  const std::string stored = HashPassword("correct horse");
  EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;
  EXPECT_EQ(stored.find("correct horse"), std::string::npos);
  EXPECT_TRUE(PasswordMatches(stored, "correct horse"));
  // Near misses: nothing at all, a trailing space, another case, one character short.
  for (const char* wrong : {"", "correct horse ", "Correct horse", "correct hors"}) {
    EXPECT_FALSE(PasswordMatches(stored, wrong)) << '"' << wrong << '"';
  }
  EXPECT_NE(HashPassword("correct horse"), stored);
  EXPECT_FALSE(NeedsRehash(stored));
}

TEST(PasswordHashTest, StoredTextsThatAreNoArgon2idStringMatchNothing) {
  const std::string good = HashPassword("pw");
  // A genuine hash of the same password by Argon2i. libsodium's verify would accept it, so only
  // the prefix check turns it away.
  char argon2i[crypto_pwhash_STRBYTES];
  ASSERT_EQ(crypto_pwhash_str_alg(argon2i, "pw", 2, crypto_pwhash_argon2i_OPSLIMIT_INTERACTIVE,
                                  crypto_pwhash_argon2i_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2I13),
            0);
  // Besides plain text and a bare prefix, this has a hash cut by four characters and one too long
  // for the STRBYTES bound.
  const std::vector<std::string> stored = {"", "pw", "$argon2id$", good.substr(0, good.size() - 4),
                                           good + std::string(200, 'A'), argon2i};
  for (const std::string& text : stored) EXPECT_FALSE(PasswordMatches(text, "pw")) << text;
  // Another kind of hash is replaced at the next login that matches.
  for (const std::string& text : {std::string("pw"), std::string(argon2i)}) EXPECT_TRUE(NeedsRehash(text)) << text;
}

TEST(PasswordHashTest, WeakerParametersAskForARehash) {
  char weak[crypto_pwhash_STRBYTES];
  ASSERT_EQ(crypto_pwhash_str_alg(weak, "pw", 2, crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN,
                                  crypto_pwhash_ALG_ARGON2ID13),
            0);
  // The check reads the cost from the string itself, so a hash made with the lowest limits still
  // matches and is only reported as due for renewal.
  EXPECT_TRUE(PasswordMatches(weak, "pw"));
  EXPECT_TRUE(NeedsRehash(weak));
}

TEST(PasswordHashTest, OverLongPasswordsAreRefusedBeforeAnyHash) {
  // Exactly 1024 bytes is still accepted; one more is refused, by a false from the check and by an
  // error from the hash.
  const std::string longest(kMaxPasswordBytes, 'x');
  const std::string stored = HashPassword(longest);
  EXPECT_TRUE(PasswordMatches(stored, longest));
  EXPECT_FALSE(PasswordMatches(stored, longest + "x"));
  try {
    HashPassword(longest + "x");
    ADD_FAILURE() << "no error";
  } catch (const zel::exceptions::error& e) {
    EXPECT_EQ(e.code(), 87);
    EXPECT_EQ(std::string(e.what()), "pendra::server::console::HashPassword: The password is longer than 1024 bytes.");
  }
}

TEST(PasswordHashTest, ManyThreadsAtOnceAllGetTheirAnswers) {
  const std::string stored = HashPassword("pw");
  std::atomic<int> matched{0};
  std::vector<std::thread> threads;
  // Twelve threads compete for four slots, so some must wait. The even ones bring the right
  // password, which makes six matches.
  for (int i = 0; i < 3 * kConcurrentHashes; ++i) {
    threads.emplace_back([&, i] {
      if (PasswordMatches(stored, i % 2 == 0 ? "pw" : "no")) ++matched;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(matched.load(), 3 * kConcurrentHashes / 2);
}

}  // namespace
}  // namespace pendra::server::console
