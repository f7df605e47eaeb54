/*
 * Reads a secret from a small file and, for the fleet token, first makes that file when it does
 * not exist. Both outcomes of the creation attempt, a new file or one already there, end in the
 * same bounded read, so a generated token passes the same size and emptiness checks as one written
 * by hand. Nothing is kept between calls, and failures leave as std::runtime_error with the path
 * in the text.
 */
#include "server/protocol/token_file.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "framework/utils/platform/env.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/text.h"
#include "framework/utils/unique_file.h"
#include "server/protocol/hex_text.h"

namespace pendra::server {
namespace {

constexpr uint32_t kMaxTokenBytes = 4096;
constexpr size_t kFleetTokenRandomBytes = 32;

}  // namespace

// Reads with a single call into a buffer one byte larger than the limit, so a file that is too
// long shows itself without its size being asked for: 4097 bytes or more fill the buffer and fail
// the check below. The limit applies before trimming, so 4096 characters plus a line end are
// refused.
std::string ReadTokenFile(const std::string& path, const std::string& what) {
  zel::utils::unique_file in = zel::utils::unique_file::open(
      zel::to_wide(path), zel::platform::kGenericRead, zel::platform::kShareRead, zel::platform::kOpenExisting, 0);
  std::string token(kMaxTokenBytes + 1, '\0');
  uint32_t read = 0;
  if (!in || !in.env()->ReadFile(in.get(), token.data(), static_cast<uint32_t>(token.size()), &read)) {
    throw std::runtime_error("cannot read " + what + " " + path + ": " +
                             zel::platform::ErrorText(zel::platform::LastError()));
  }
  if (read > kMaxTokenBytes) {
    throw std::runtime_error(what + " " + path + " holds more than " + std::to_string(kMaxTokenBytes) + " bytes");
  }
  // Cuts the buffer to what was read; otherwise its zero padding would stay at the end and stop
  // the trimming at once.
  token.resize(read);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
  if (token.empty()) throw std::runtime_error(what + " " + path + " is empty");
  return token;
}

std::string LoadOrCreateFleetToken(const std::string& path) {
  const std::wstring wide = zel::to_wide(path);
  // Created new (the layer makes files 0600) so that two starting processes
  // never both write: the second reads the first one's token.
  zel::utils::unique_file out = zel::utils::unique_file::open(wide, zel::platform::kGenericWrite,
                                                              zel::platform::kShareNone, zel::platform::kCreateNew, 0);
  if (out) {
    unsigned char random[kFleetTokenRandomBytes];
    bool written = RAND_bytes(random, sizeof(random)) == 1;
    // Stays at success when RAND_bytes fails, which is how the message below tells a failed random
    // source from a failed write or flush.
    uint32_t error = zel::platform::kErrorSuccess;
    if (written) {
      // 32 random bytes become 64 hexadecimal digits and a line end, 65 bytes in the file;
      // ReadTokenFile strips the line end again.
      const std::string token =
          ToHex(std::string_view(reinterpret_cast<const char*>(random), sizeof(random))) + "\n";
      uint32_t count = 0;
      written = out.env()->WriteFile(out.get(), token.data(), static_cast<uint32_t>(token.size()), &count) &&
                out.env()->FlushFile(out.get());
      if (!written) error = zel::platform::LastError();
    }
    // Closed before the file is deleted or read back, as it was opened with no sharing.
    out.reset();
    if (!written) {
      // An empty or partial token file would stop every later start.
      zel::platform::Env::Current()->DeleteFile(wide);
      throw std::runtime_error("cannot make the fleet token file " + path + ": " +
                               (error == zel::platform::kErrorSuccess ? std::string("the random source failed")
                                                                      : zel::platform::ErrorText(error)));
    }
  } else if (zel::platform::LastError() != zel::platform::kErrorFileExists) {
    throw std::runtime_error("cannot create the fleet token file " + path + ": " +
                             zel::platform::ErrorText(zel::platform::LastError()));
  }
  return ReadTokenFile(path, "the fleet token file");
}

}  // namespace pendra::server
