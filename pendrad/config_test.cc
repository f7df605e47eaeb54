// The configuration as a daemon's user writes it: every key's default, and
// each bad value refused with its key and the reason.
#include <gtest/gtest.h>

#include <string>

#include "pendrad/config.h"

namespace pendrad {
namespace {

// Empty text is valid TOML, so each reader finds its key missing and leaves the member alone. The
// expected values are written out, so changing one of these defaults in Config fails here.
TEST(PendradConfigTest, AnEmptyFileTakesEveryDefault) {
  const Config config = ParseConfig("", "pendrad.conf");
  EXPECT_EQ(config.mode, Mode::monitor);
  EXPECT_FALSE(config.fail_closed);
  EXPECT_EQ(config.hold_seconds, 10u);
  EXPECT_EQ(config.held_check_ms, 250u);
  EXPECT_EQ(config.push_interval, 60u);
  // 64u << 20 is 67108864 bytes, or 64 MiB; the next limit is 32 MiB, 33554432 bytes.
  EXPECT_EQ(config.max_hash_bytes, 64u << 20);
  EXPECT_EQ(config.max_submit_bytes, 32u << 20);
  EXPECT_EQ(config.watch_mounts, std::vector<std::string>{"/"});
  EXPECT_TRUE(config.data_folder.empty());
  EXPECT_EQ(config.state_folder, "/var/lib/pendra/pendrad");
  EXPECT_EQ(config.verdict_refresh, 86400u);
  EXPECT_EQ(config.dpkg_admin_folder, "/var/lib/dpkg");
}

// The values expected below differ from the defaults, so a key that was accepted but not stored
// would show. Keys in the text without an expectation are still tested in part: an unknown name or
// a value out of range would throw and fail the test.
TEST(PendradConfigTest, EveryKeyIsRead) {
  const Config config = ParseConfig(R"(
data_folder = "/var/lib/pendrad"
server = "127.0.0.1:8714"
program_folder = "/usr/lib/pendra"
watch_mounts = ["/srv"]
watch_filesystems = ["/home"]
mode = "lockdown"
fail_closed = true
hold_seconds = 3
held_check_ms = 100
push_interval = 30
max_hash_bytes = 1000
max_submit_bytes = 500
workers = 2
queue_size = 8
cache_entries = 10
deny_cache_ms = 0
allow_hashes = ["00000000000000000000000000000000000000000000000000000000000000AA"]
allow_paths = ["/usr/bin"]
deny_hashes = ["00000000000000000000000000000000000000000000000000000000000000bb"]
state_folder = "/srv/pendrad-state"
verdict_refresh = 600
dpkg_admin_folder = ""
)",
                                    "pendrad.conf");
  EXPECT_EQ(config.data_folder, "/var/lib/pendrad");
  EXPECT_EQ(config.server, "127.0.0.1:8714");
  EXPECT_EQ(config.watch_filesystems, std::vector<std::string>{"/home"});
  EXPECT_EQ(config.mode, Mode::lockdown);
  EXPECT_TRUE(config.fail_closed);
  EXPECT_EQ(config.hold_seconds, 3u);
  EXPECT_EQ(config.workers, 2u);
  EXPECT_EQ(config.queue_size, 8u);
  // ASSERT rather than EXPECT, because the next line indexes the list and must not run when it is
  // empty.
  ASSERT_EQ(config.allow_hashes.size(), 1u);
  // One hash is written with capital AA and the other with small bb, so both cases of hex digits
  // are covered. The last two digits become the last byte.
  EXPECT_EQ(config.allow_hashes[0].back(), 0xAA);
  ASSERT_EQ(config.deny_hashes.size(), 1u);
  EXPECT_EQ(config.deny_hashes[0].back(), 0xBB);
  EXPECT_EQ(config.allow_paths, std::vector<std::string>{"/usr/bin"});
  EXPECT_EQ(config.state_folder, "/srv/pendrad-state");
  EXPECT_EQ(config.verdict_refresh, 600u);
  // An empty value replaces the default "/var/lib/dpkg" here, while an empty state_folder is
  // refused in the cases further down.
  EXPECT_EQ(config.dpkg_admin_folder, "");
}

// Each case is a whole configuration with one mistake, so the other keys keep valid defaults and
// the first error thrown is the one meant. The limits in the messages are worked out from the
// parser's expressions: 1 << 20 gives 1048576 for queue_size, and 365 * 86400 gives 31536000 for
// verdict_refresh.
TEST(PendradConfigTest, ABadValueIsRefusedWithItsKeyAndReason) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"mode = \"strict\"", "pendrad.conf: mode: must be \"monitor\" or \"lockdown\", not \"strict\""},
      {"hold_seconds = 0", "pendrad.conf: hold_seconds: must be from 1 to 3600, not 0"},
      {"hold_seconds = \"10\"", "pendrad.conf: hold_seconds: must be an integer"},
      {"workers = 0", "pendrad.conf: workers: must be from 1 to 256, not 0"},
      {"queue_size = -1", "pendrad.conf: queue_size: must be from 1 to 1048576, not -1"},
      {"fail_closed = 1", "pendrad.conf: fail_closed: must be true or false"},
      {"watch_mounts = [\"srv\"]", "pendrad.conf: watch_mounts: \"srv\" is not an absolute path"},
      {"watch_mounts = []", "pendrad.conf: watch_mounts: nothing to watch: name a mount here or in watch_filesystems"},
      {"deny_hashes = [\"abc\"]", "pendrad.conf: deny_hashes: \"abc\" is not a SHA-256 (64 hex digits)"},
      {"allow_paths = \"/usr\"", "pendrad.conf: allow_paths: must be an array of strings"},
      {"server = \"localhost\"", "pendrad.conf: server: must be HOST:PORT"},
      {"data_folder = \"data\"", "pendrad.conf: data_folder: must be an absolute path"},
      {"hold_second = 3", "pendrad.conf: hold_second: unknown key"},
      {"state_folder = \"\"", "pendrad.conf: state_folder: must name a folder"},
      {"state_folder = \"state\"", "pendrad.conf: state_folder: must be an absolute path"},
      {"verdict_refresh = 0", "pendrad.conf: verdict_refresh: must be from 1 to 31536000, not 0"},
      {"dpkg_admin_folder = \"var/lib/dpkg\"", "pendrad.conf: dpkg_admin_folder: must be an absolute path"},
      {"identity = \"two\\nlines\"", "pendrad.conf: identity: must be one line of printable text"},
      {"fleet_token_file = \"token\"", "pendrad.conf: fleet_token_file: must be an absolute path"},
      {"mode = ", "pendrad.conf: line 1: "},
  };
  for (const auto& c : cases) {
    // Adds the case's text to any failure in this round, since all cases share the same lines of
    // code.
    SCOPED_TRACE(c.text);
    try {
      ParseConfig(c.text, "pendrad.conf");
      // Reached when nothing was thrown. It records the failure without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

// What a reload may put in force at once, and what waits for a restart.
TEST(PendradConfigTest, AReloadKeepsTheKeysThatNeedARestart) {
  // state_folder is not set here, so the running value is the default, which the changed "/x"
  // below must not replace. The names "a" and "b" would appear only in error messages.
  const Config running = ParseConfig("watch_mounts = [\"/srv\"]\nworkers = 2\nmode = \"monitor\"\n", "a");
  const Config loaded = ParseConfig(
      "watch_mounts = [\"/home\"]\nworkers = 8\nmode = \"lockdown\"\nstate_folder = \"/x\"\n"
      "deny_hashes = [\"00000000000000000000000000000000000000000000000000000000000000bb\"]\n",
      "b");
  // mode and deny_hashes differ too but are not listed, because a reload may change them. The
  // names come in the order of the restart list in the parser's source, not in the order of the
  // text.
  EXPECT_EQ(KeysThatNeedARestart(running, loaded),
            (std::vector<std::string>{"watch_mounts", "workers", "state_folder"}));
  // The merge takes both directions into account: the three listed keys go back to their running
  // values, while lockdown and the one denied hash come from the loaded text.
  const Config kept = KeepRestartKeys(running, loaded);
  EXPECT_EQ(kept.watch_mounts, running.watch_mounts);
  EXPECT_EQ(kept.workers, 2u);
  EXPECT_EQ(kept.state_folder, running.state_folder);
  EXPECT_EQ(kept.mode, Mode::lockdown);
  EXPECT_EQ(kept.deny_hashes.size(), 1u);
  // Comparing the merged result with the running one finds nothing left to report, which shows
  // that the comparison and the merge cover the same keys.
  EXPECT_TRUE(KeysThatNeedARestart(running, kept).empty());
}

}  // namespace
}  // namespace pendrad
