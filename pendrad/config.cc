/*
 * Turns TOML text into a Config, or throws a ConfigError at the first problem found. ParseConfig
 * starts from a Config full of defaults and lets a Reader overwrite the members whose keys are
 * present, checking type and range on the way. The Reader notes each key it is asked for, and at
 * the end any key in the text that was not asked for is refused. For reloads, one list of restart
 * keys serves both the comparison of two configurations and the merge that keeps the running
 * values.
 */
#include "pendrad/config.h"

#include <functional>
#include <map>

#include <toml++/toml.h>

#include "pendrad/hex.h"
#include "pendrad/platform/files.h"

namespace pendrad {

namespace {

// Keeps references to the table and the source name, so both must outlive it.
class Reader {
 public:
  Reader(const toml::table& table, const std::string& source) : table_(table), source_(source) {}

  // Does not return, so the readers below use a node right after their type check without an else
  // branch.
  [[noreturn]] void Fail(const std::string& key, const std::string& reason) const {
    throw ConfigError(source_ + ": " + key + ": " + reason);
  }

  // A missing key leaves *out as it was, which is how the defaults survive; Path, Bool, Integer
  // and Strings do the same.
  void String(const std::string& key, std::string* out) {
    const toml::node* node = Take(key);
    if (!node) return;
    if (!node->is_string()) Fail(key, "must be a string");
    *out = node->as_string()->get();
  }

  // Accepts an empty string, which several keys use as a setting of its own. A key that needs a
  // folder must check for empty after this call.
  void Path(const std::string& key, std::string* out) {
    String(key, out);
    if (!out->empty() && (*out)[0] != '/') Fail(key, "must be an absolute path");
  }

  void Bool(const std::string& key, bool* out) {
    const toml::node* node = Take(key);
    if (!node) return;
    if (!node->is_boolean()) Fail(key, "must be true or false");
    *out = node->as_boolean()->get();
  }

  template <typename Number>
  void Integer(const std::string& key, Number* out, int64_t least, int64_t most) {
    const toml::node* node = Take(key);
    if (!node) return;
    if (!node->is_integer()) Fail(key, "must be an integer");
    // The range is checked on the 64-bit value before it is narrowed. For hold_seconds, 4294967297
    // would become 1 as a uint32_t; here it is refused as above 3600. The bounds passed in must
    // therefore fit Number.
    const int64_t value = node->as_integer()->get();
    if (value < least || value > most) {
      Fail(key, "must be from " + std::to_string(least) + " to " + std::to_string(most) + ", not " +
                    std::to_string(value));
    }
    *out = static_cast<Number>(value);
  }

  // `check` returns an empty string for a good item, or the words that follow the quoted item in
  // the error.
  void Strings(const std::string& key, std::vector<std::string>* out,
               const std::function<std::string(const std::string&)>& check) {
    const toml::node* node = Take(key);
    if (!node) return;
    const toml::array* array = node->as_array();
    if (!array) Fail(key, "must be an array of strings");
    // The file's array replaces the default and is not added to it: watch_mounts = ["/srv"] drops
    // "/".
    out->clear();
    for (const toml::node& item : *array) {
      if (!item.is_string()) Fail(key, "must be an array of strings");
      const std::string value = item.as_string()->get();
      const std::string problem = check(value);
      if (!problem.empty()) Fail(key, "\"" + value + "\" " + problem);
      out->push_back(value);
    }
  }

  void Hashes(const std::string& key, std::vector<Sha256>* out) {
    std::vector<std::string> texts;
    // Every item is parsed here to validate it, so the second parse below cannot fail and its
    // result is not looked at.
    Strings(key, &texts, [](const std::string& text) {
      Sha256 hash;
      return ParseSha256(text, &hash) ? std::string() : std::string("is not a SHA-256 (64 hex digits)");
    });
    // Unlike the other readers, this also empties *out when the key is missing. That is harmless
    // while both hash lists are empty by default; a non-empty default would be lost.
    out->clear();
    for (const std::string& text : texts) {
      Sha256 hash;
      ParseSha256(text, &hash);
      out->push_back(hash);
    }
  }

  // Every key of the file must have been taken.
  void RefuseTheRest() const {
    // Looks at top-level names, so a [section] in the file is refused under the section's name.
    for (const auto& [key, value] : table_) {
      const std::string name(key.str());
      if (!taken_.count(name)) Fail(name, "unknown key");
    }
  }

 private:
  const toml::node* Take(const std::string& key) {
    // Marked before the lookup, so a key counts as known whether or not the file has it.
    taken_[key] = true;
    return table_.get(key);
  }

  const toml::table& table_;
  const std::string& source_;
  std::map<std::string, bool> taken_;
};

// A check for Strings. An empty item is refused here, whereas Path lets an empty value through.
std::string AbsolutePath(const std::string& path) {
  return !path.empty() && path[0] == '/' ? std::string() : std::string("is not an absolute path");
}

}  // namespace

Config ParseConfig(const std::string& text, const std::string& source) {
  toml::table table;
  try {
    table = toml::parse(text, source);
  } catch (const toml::parse_error& e) {
    throw ConfigError(source + ": line " + std::to_string(e.source().begin.line) + ": " +
                      std::string(e.description()));
  }
  Config config;
  Reader reader(table, source);
  reader.Path("data_folder", &config.data_folder);
  reader.String("server", &config.server);
  if (!config.server.empty() && config.server.find(':') == std::string::npos) {
    reader.Fail("server", "must be HOST:PORT");
  }
  reader.Path("program_folder", &config.program_folder);
  reader.String("identity", &config.identity);
  if (config.identity.size() > 255) reader.Fail("identity", "must have at most 255 bytes");
  // The unsigned type matters: as a signed char, the UTF-8 byte 0xC3 would be negative, fall below
  // 0x20 and be refused. Here such bytes pass, and control characters such as a line break do not.
  for (const unsigned char c : config.identity) {
    if (c < 0x20 || c == 0x7f) reader.Fail("identity", "must be one line of printable text");
  }
  reader.Path("fleet_token_file", &config.fleet_token_file);
  reader.Strings("watch_mounts", &config.watch_mounts, AbsolutePath);
  reader.Strings("watch_filesystems", &config.watch_filesystems, AbsolutePath);
  // As watch_mounts defaults to "/", this is reached when the file empties that list without
  // filling the other. Setting watch_filesystems alone keeps "/" in watch_mounts.
  if (config.watch_mounts.empty() && config.watch_filesystems.empty()) {
    reader.Fail("watch_mounts", "nothing to watch: name a mount here or in watch_filesystems");
  }
  // This text is the default that takes effect for a missing key, since config.mode is assigned in
  // either accepted case; keep it in step with the default in Config.
  std::string mode = "monitor";
  reader.String("mode", &mode);
  if (mode == "monitor") {
    config.mode = Mode::monitor;
  } else if (mode == "lockdown") {
    config.mode = Mode::lockdown;
  } else {
    reader.Fail("mode", "must be \"monitor\" or \"lockdown\", not \"" + mode + "\"");
  }
  reader.Bool("fail_closed", &config.fail_closed);
  reader.Integer("hold_seconds", &config.hold_seconds, 1, 3600);
  reader.Integer("held_check_ms", &config.held_check_ms, 10, 60000);
  reader.Integer("push_interval", &config.push_interval, 1, 86400);
  reader.Integer("max_hash_bytes", &config.max_hash_bytes, 1, INT64_MAX);
  // A submission request is one message of at most 2 GiB.
  reader.Integer("max_submit_bytes", &config.max_submit_bytes, 0, (int64_t{1} << 31) - (int64_t{1} << 20));
  reader.Integer("workers", &config.workers, 1, 256);
  reader.Integer("queue_size", &config.queue_size, 1, 1 << 20);
  reader.Integer("cache_entries", &config.cache_entries, 0, 1 << 24);
  reader.Integer("deny_cache_ms", &config.deny_cache_ms, 0, 3600000);
  reader.Hashes("allow_hashes", &config.allow_hashes);
  reader.Strings("allow_paths", &config.allow_paths, AbsolutePath);
  reader.Hashes("deny_hashes", &config.deny_hashes);
  reader.Path("status_socket", &config.status_socket);
  // A socket's path holds at most 107 bytes.
  if (config.status_socket.empty() || config.status_socket.size() > 107) {
    reader.Fail("status_socket", "must be an absolute path of at most 107 bytes");
  }
  reader.Integer("decision_log_rate", &config.decision_log_rate, 0, 1000000);
  reader.Integer("decision_log_burst", &config.decision_log_burst, 1, 1000000);
  reader.Path("state_folder", &config.state_folder);
  if (config.state_folder.empty()) reader.Fail("state_folder", "must name a folder");
  reader.Integer("verdict_refresh", &config.verdict_refresh, 1, 365 * 86400);
  reader.Path("dpkg_admin_folder", &config.dpkg_admin_folder);
  // Must stay after the last read: a key read later than this would be refused as unknown whenever
  // a file sets it.
  reader.RefuseTheRest();
  return config;
}

namespace {

// The keys a reload cannot change, each once: `visit(name, member)`.
template <typename Visit>
void ForEachRestartKey(Visit&& visit) {
  // The members differ in type, so a visitor must be generic. The order here is the order in which
  // KeysThatNeedARestart names the keys. A key left out of this list takes its new value on
  // reload.
  visit("data_folder", &Config::data_folder);
  visit("server", &Config::server);
  visit("program_folder", &Config::program_folder);
  visit("fleet_token_file", &Config::fleet_token_file);
  visit("identity", &Config::identity);
  visit("watch_mounts", &Config::watch_mounts);
  visit("watch_filesystems", &Config::watch_filesystems);
  visit("workers", &Config::workers);
  visit("queue_size", &Config::queue_size);
  visit("cache_entries", &Config::cache_entries);
  visit("deny_cache_ms", &Config::deny_cache_ms);
  visit("state_folder", &Config::state_folder);
}

}  // namespace

std::vector<std::string> KeysThatNeedARestart(const Config& running, const Config& loaded) {
  std::vector<std::string> keys;
  ForEachRestartKey([&](const char* key, auto member) {
    // Lists are compared item by item in order, so the same mounts written in another order count
    // as a change.
    if (!(running.*member == loaded.*member)) keys.push_back(key);
  });
  return keys;
}

Config KeepRestartKeys(const Config& running, Config loaded) {
  // `loaded` is the function's own copy, so the caller's object keeps the values from the file.
  ForEachRestartKey([&](const char*, auto member) { loaded.*member = running.*member; });
  return loaded;
}

Config LoadConfig(const std::string& path) {
  std::string text;
  std::string error;
  // The path also serves as the source name, so errors from parsing begin with the file they
  // concern.
  if (!platform::ReadWholeFile(path, &text, &error)) throw ConfigError("cannot read " + path + ": " + error);
  return ParseConfig(text, path);
}

}  // namespace pendrad
