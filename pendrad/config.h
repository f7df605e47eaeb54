// The daemon's configuration, /etc/pendra/pendrad.conf in TOML: every key
// optional, each with the default below; an unknown key or a bad value is
// refused as a whole, naming the key and why.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace pendrad {

using Sha256 = std::vector<uint8_t>;

enum class Mode { monitor, lockdown };

struct Config {
  // The module's store; empty: the machine's own folders.
  std::string data_folder;
  // HOST:PORT of the back end, written into the module's settings; empty
  // keeps what the settings say.
  std::string server;
  // The folder of zelSender, written into the module's registry file.
  std::string program_folder;
  // The client identity the module sends the back end, which keeps each
  // endpoint's sightings and enrolment by it; empty: the host name.
  std::string identity;
  // A file holding the back end's fleet token (one line), written into the
  // module's settings; empty keeps what the settings say.
  std::string fleet_token_file;
  std::vector<std::string> watch_mounts = {"/"};
  std::vector<std::string> watch_filesystems;
  Mode mode = Mode::monitor;
  // The answer when the daemon cannot decide in time (a full queue, a file
  // it cannot read): allow, unless this is set.
  bool fail_closed = false;
  uint32_t hold_seconds = 10;
  uint32_t held_check_ms = 250;
  uint32_t push_interval = 60;
  uint64_t max_hash_bytes = 64ull << 20;
  uint64_t max_submit_bytes = 32ull << 20;
  uint32_t workers = 4;
  uint32_t queue_size = 1024;
  uint32_t cache_entries = 65536;
  uint32_t deny_cache_ms = 1500;
  std::vector<Sha256> allow_hashes;
  std::vector<std::string> allow_paths;  // path prefixes
  std::vector<Sha256> deny_hashes;
  // The Unix socket of `pendrad status`.
  std::string status_socket = "/run/pendrad/status.sock";
  // The JSON decision lines: `decision_log_burst` at once, then this many a
  // second; 0 writes none.
  uint32_t decision_log_rate = 20;
  uint32_t decision_log_burst = 200;
  // pendrad's own verdict store (0700).
  std::string state_folder = "/var/lib/pendra/pendrad";
  // A stored verdict older than this is asked for again, without holding
  // the execution that found it old.
  uint32_t verdict_refresh = 86400;
  // dpkg's admin folder, whose files of unchanged packages pass; empty:
  // no package is trusted.
  std::string dpkg_admin_folder = "/var/lib/dpkg";
};

// The keys a reload cannot change in a running daemon (its marks, threads,
// queues, the module's store and the verdict store are set up once).
std::vector<std::string> KeysThatNeedARestart(const Config& running, const Config& loaded);
// `loaded` with the running values of those keys.
Config KeepRestartKeys(const Config& running, Config loaded);

struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws ConfigError "SOURCE: KEY: reason" (or "SOURCE: line L: ..." for
// text that is not TOML).
Config ParseConfig(const std::string& text, const std::string& source);

// Reads and parses the file; ConfigError also when it cannot be read.
Config LoadConfig(const std::string& path);

}  // namespace pendrad
