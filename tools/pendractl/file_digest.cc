/*
 * Reads a file once to get its SHA-256 and size, and converts hashes between bytes and hexadecimal
 * text. DigestFile reports a file it cannot open or read as InputError, and a missing hash
 * algorithm as a plain runtime_error, since the user's input is not to blame for that. ParseHash
 * takes digits of either case and HashText writes lower case, so text that went through both has
 * one form.
 */
#include "tools/pendractl/file_digest.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/text.h"
#include "framework/utils/unique_file.h"

namespace pendractl {

FileFacts DigestFile(const std::string& path, std::vector<uint8_t>* content) {
  namespace platform = zel::platform;
  const std::wstring wide = zel::to_wide(path);
  // Shared as a reader that takes nothing from anyone: the file may be in
  // use by whatever made it.
  const zel::utils::unique_file in =
      zel::utils::unique_file::open(wide, platform::kGenericRead,
                                    platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                    platform::kOpenExisting, platform::kFlagSequentialScan);
  if (!in) {
    // Taken before the attributes are asked for, as that call may replace the last error.
    const uint32_t error = platform::LastError();
    // A folder has nothing to read rather than a reason it cannot be opened.
    const uint32_t attributes = platform::Env::Current()->GetAttributes(wide);
    // The invalid value is ruled out first, so its bits are not read as a folder's.
    if (attributes != platform::kInvalidAttributes && (attributes & platform::kAttributeDirectory) != 0) {
      throw InputError("cannot read " + path);
    }
    throw InputError("cannot read " + path + ": " + platform::ErrorText(error));
  }
  // The deleter frees the context on each way out, the throws included.
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  FileFacts facts;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    uint32_t got = 0;
    // A failed read throws; a read that succeeds with 0 bytes is the end of the file.
    if (!in.env()->ReadFile(in.get(), buffer.data(), static_cast<uint32_t>(buffer.size()), &got)) {
      throw InputError("cannot read " + path + ": " + platform::ErrorText(platform::LastError()));
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), got);
    // Appends to what the caller passed in; after a read error the chunks read so far stay there.
    if (content) content->insert(content->end(), buffer.data(), buffer.data() + got);
    // Counts the bytes hashed, so size and hash agree even if the file grows meanwhile.
    facts.size += got;
  }
  // Makes room for the longest digest, then cuts to the length written, 32 bytes for SHA-256.
  facts.sha256.resize(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), facts.sha256.data(), &length);
  facts.sha256.resize(length);
  return facts;
}

std::vector<uint8_t> ParseHash(const std::string& text) {
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw InputError("not a hash (64 hexadecimal digits): " + text);
  };
  // Checked before the loop, which reads digits 0 to 63 without a bounds check.
  if (text.size() != 64) throw InputError("not a hash (64 hexadecimal digits): " + text);
  std::vector<uint8_t> hash(32);
  for (size_t i = 0; i < hash.size(); ++i) {
    // Two digits make a byte, the high one first: "a7" gives 10 * 16 + 7 = 167.
    hash[i] = static_cast<uint8_t>(digit(text[2 * i]) * 16 + digit(text[2 * i + 1]));
  }
  return hash;
}

std::string HashText(const std::vector<uint8_t>& hash) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(hash.size() * 2);
  for (uint8_t byte : hash) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 15]);
  }
  return text;
}

}  // namespace pendractl
