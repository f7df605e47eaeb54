/*
 * Reads an open descriptor piece by piece at explicit offsets, either hashing the pieces or
 * gathering them into a string. Both loops go on from the bytes received so far, so a short read
 * costs only another round; a negative count ends the call as failed and 0 means the end of the
 * file. The outputs count only when the call returns true.
 */
#include "pendrad/file_digest.h"

#include <memory>

#include <openssl/evp.h>

#include "pendrad/platform/open_file.h"

namespace pendrad {

namespace {

using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

bool DigestOpenFile(int fd, uint64_t limit, Sha256* hash, std::string* error) {
  return DigestOpenFile(fd, limit, hash, nullptr, error);
}

bool DigestOpenFile(int fd, uint64_t limit, Sha256* hash, std::array<uint8_t, 16>* md5, std::string* error) {
  const Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    *error = "cannot start a SHA-256";
    return false;
  }
  // Stays null when no MD5 is asked for; the unique_ptr then does not call its deleter.
  const Context md5_context(md5 ? EVP_MD_CTX_new() : nullptr, EVP_MD_CTX_free);
  if (md5 && (!md5_context || EVP_DigestInit_ex(md5_context.get(), EVP_md5(), nullptr) != 1)) {
    *error = "cannot start an MD5";
    return false;
  }
  std::vector<uint8_t> buffer(1 << 16);
  uint64_t offset = 0;
  for (;;) {
    const int64_t got = platform::ReadOpenFileAt(fd, offset, buffer.data(), buffer.size(), error);
    if (got < 0) return false;
    if (got == 0) break;
    offset += static_cast<uint64_t>(got);
    // The running total is checked before the piece is hashed. With a limit of 100000, a first
    // read of 65536 bytes passes and a second one that brings the total to 131072 fails; a file of
    // exactly `limit` bytes passes.
    if (offset > limit) {
      *error = "it grew past max_hash_bytes while it was read";
      return false;
    }
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got));
    if (md5) EVP_DigestUpdate(md5_context.get(), buffer.data(), static_cast<size_t>(got));
  }
  if (md5) {
    unsigned int md5_length = 0;
    if (EVP_DigestFinal_ex(md5_context.get(), md5->data(), &md5_length) != 1 || md5_length != md5->size()) {
      *error = "cannot finish an MD5";
      return false;
    }
  }
  unsigned int length = 0;
  // OpenSSL may write up to EVP_MAX_MD_SIZE bytes, so the buffer gets that size first and is cut
  // to the digest's 32 bytes afterwards.
  hash->resize(EVP_MAX_MD_SIZE);
  if (EVP_DigestFinal_ex(context.get(), hash->data(), &length) != 1) {
    *error = "cannot finish a SHA-256";
    return false;
  }
  hash->resize(length);
  return true;
}

bool ReadOpenFile(int fd, uint64_t size, std::string* content, std::string* error) {
  content->resize(size);
  uint64_t offset = 0;
  while (offset < size) {
    const int64_t got = platform::ReadOpenFileAt(fd, offset, content->data() + offset, size - offset, error);
    if (got < 0) return false;
    if (got == 0) break;
    offset += static_cast<uint64_t>(got);
  }
  // When the file ended early the tail still holds the zero bytes of the first resize; this cuts
  // them off.
  content->resize(offset);
  return true;
}

}  // namespace pendrad
