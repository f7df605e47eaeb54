#include "framework/utils/platform/try_listen.h"

#include <gtest/gtest.h>

#include "framework/utils/platform/last_error.h"

namespace zel::platform {
namespace {

// A port held by another listener is the incident server's test, which has
// one at hand.
TEST(TryListenTest, GivesTheReasonAnAddressCannotBeListenedOn) {
  const struct {
    const char* host;
    uint32_t code;
  } cases[] = {
      {"127.0.0.1", kErrorSuccess},
      {"localhost", kErrorSuccess},
      {"192.0.2.1", kErrorAddressNotAvailable},  // a documentation address, never this machine's
      {"a..b", kErrorHostNotFound},              // an empty label: refused without asking a name server
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TryListen(c.host, 0), c.code) << c.host;
  }
}

}  // namespace
}  // namespace zel::platform
