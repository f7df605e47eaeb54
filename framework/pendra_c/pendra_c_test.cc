// The C interface called as a host calls it: through libpendra_c and the
// module of libpendra, on a private data folder, against the reference
// incident server on 127.0.0.1.
#include "zel/pendra/pendra_c.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/platform/test_machine.h"
#include "framework/utils/text.h"
#include "testing/test_data_folder.h"
#include "tools/incident-server/incident_server.h"

namespace {

using Hash = std::vector<uint8_t>;

// One repeated byte makes the whole hash, so tests can tell hashes apart by that byte alone.
// Lengths other than PENDRA_HASH_SIZE make the malformed ones.
Hash HashOf(uint8_t byte, size_t length = PENDRA_HASH_SIZE) { return Hash(length, byte); }

std::string Text(const char* data, size_t length) { return std::string(data, length); }

// Gives each test a server, a data folder and an initialized module handle of its own, with
// `error` as the record shared by the calls made on the test's main thread.
class PendraCTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the settings carry the server's address, so the server starts first, and
    // they are written before the module is acquired and initialized.
    server.Start();
    UseSettings("");
    ASSERT_EQ(pendra_module_acquire(&module, &error), PENDRA_OK) << error.message;
    ASSERT_EQ(pendra_initialize(module, "A", 1, "B", 1, "C", 1, &error), PENDRA_OK) << error.message;
  }
  // Runs before the members are destroyed, so the handle is released while the server and the data
  // folder still exist. It also runs when SetUp stopped early, and then releases NULL.
  void TearDown() override { pendra_module_release(module); }

  // The settings with `more` (", \"key\": value" pairs) beside the server.
  void UseSettings(const std::string& more) const { data.WriteServerSettings(server.address(), more); }

  // Leaving `entry` out passes NULL, which covers the call's optional output. The size 7 and the
  // signer "S" are fixed, as the callers look only at the hash and the path.
  pendra_status AddFile(const Hash& hash, const std::string& path, pendra_entry** entry = nullptr) {
    return pendra_add_file(module, hash.data(), hash.size(), path.data(), path.size(), 7, "S", 1, entry, &error);
  }

  // An unknown hash is no error: pendra_find_entry returns PENDRA_OK with a NULL entry, so the
  // handle gives the answer and the status is only expected to be good.
  bool Stored(const Hash& hash) {
    pendra_entry* entry = nullptr;
    EXPECT_EQ(pendra_find_entry(module, hash.data(), hash.size(), &entry, &error), PENDRA_OK) << error.message;
    pendra_entry_release(entry);
    return entry != nullptr;
  }

  zel::testing::TestDataFolder data;
  zel::tools::IncidentServer server{zel::tools::IncidentServerOptions{}};
  pendra_module* module = nullptr;
  pendra_error error{};
};

// Calls refused before they reach the module: the status and the record
// tell why, nothing is stored, and a NULL record is allowed.
TEST_F(PendraCTest, ArgumentErrorsAreRefusedWithoutCrashing) {
  const Hash good = HashOf(0x11);
  // One byte short and one byte long, the nearest lengths on either side of the valid 32.
  const Hash short_hash = HashOf(0x12, 31);
  const Hash long_hash = HashOf(0x13, 33);
  pendra_entry* entry = nullptr;
  int flag = 0;
  int32_t number = 0;
  char* text = nullptr;
  size_t length = 0;
  pendra_connection* connection = nullptr;
  // It captures nothing, so it converts to the plain function pointer that the C interface takes.
  const auto on_removed = [](void*, const pendra_entry*) {};
  struct Case {
    const char* name;
    // The record is a parameter so that the loop can make the same call twice, with a record and
    // without one.
    std::function<pendra_status(pendra_error*)> call;
    int32_t code;
    const char* message;
  };
  // `path` and `path_length` are copied because they end when this outer lambda returns, before
  // the call is made. The hash is kept by reference, so it must be a variable of the test, as
  // `good` and `short_hash` are.
  const auto add = [&](const Hash& hash, const char* path, size_t path_length) {
    return [&, path, path_length](pendra_error* e) {
      return pendra_add_file(module, hash.data(), hash.size(), path, path_length, 0, nullptr, 0, &entry, e);
    };
  };
  // Text that is not UTF-8 expects code 1113, the other refusals 87. Explicit lengths make the
  // malformed texts exact: in "cut sequence", E2 opens a three-byte character, but the five bytes
  // end after its second. "NULL getter output" passes a NULL entry as well and expects "output is
  // NULL", which fixes the order of those two checks.
  const Case cases[] = {
      {"NULL module", [&](pendra_error* e) { return pendra_initialize(nullptr, "A", 1, "B", 1, "C", 1, e); }, 87,
       "module is NULL"},
      {"NULL module handle out", [&](pendra_error* e) { return pendra_module_acquire(nullptr, e); }, 87,
       "module is NULL"},
      {"NULL hash", [&](pendra_error* e) { return pendra_enable_file(module, nullptr, 32, e); }, 87, "hash is NULL"},
      {"31-byte hash", add(short_hash, "C:\\a", 4), 87, "hash has 31 bytes, not 32"},
      {"33-byte hash",
       [&](pendra_error* e) { return pendra_remove_file(module, long_hash.data(), long_hash.size(), e); }, 87,
       "hash has 33 bytes, not 32"},
      {"empty hash", [&](pendra_error* e) { return pendra_find_entry(module, good.data(), 0, &entry, e); }, 87,
       "hash has 0 bytes, not 32"},
      {"lone continuation byte", add(good, "C:\\\x80.exe", 7), 1113, "path is not UTF-8"},
      {"cut sequence", add(good, "C:\\\xE2\x82", 5), 1113, "path is not UTF-8"},
      {"overlong slash", add(good, "C:\xC0\xAF", 4), 1113, "path is not UTF-8"},
      {"encoded surrogate", add(good, "C:\\\xED\xA0\x80", 6), 1113, "path is not UTF-8"},
      {"above U+10FFFF", add(good, "\xF4\x90\x80\x80", 4), 1113, "path is not UTF-8"},
      {"NULL text with a length", add(good, nullptr, 3), 87, "path is NULL with a nonzero length"},
      {"bad UTF-8 identity", [&](pendra_error* e) { return pendra_initialize(module, "A", 1, "\xFF", 1, "C", 1, e); },
       1113, "id2 is not UTF-8"},
      {"NULL submission bytes",
       [&](pendra_error* e) { return pendra_send_file_to_server(module, good.data(), good.size(), nullptr, 5, e); },
       87, "data is NULL with a nonzero length"},
      {"classification -1",
       [&](pendra_error* e) { return pendra_resolve_file(module, good.data(), good.size(), -1, e); }, 87,
       "classification -1 is outside 0 to 3"},
      {"classification 4",
       [&](pendra_error* e) { return pendra_resolve_file(module, good.data(), good.size(), 4, e); }, 87,
       "classification 4 is outside 0 to 3"},
      {"NULL output", [&](pendra_error* e) { return pendra_get_entry(module, good.data(), good.size(), nullptr, e); },
       87, "entry is NULL"},
      {"NULL flag", [&](pendra_error* e) { return pendra_is_auto_sandbox_enabled(module, nullptr, e); }, 87,
       "enabled is NULL"},
      {"NULL export length", [&](pendra_error* e) { return pendra_write_entries_to_json(module, &text, nullptr, e); },
       87, "length is NULL"},
      {"NULL entry", [&](pendra_error* e) { return pendra_entry_is_enabled(nullptr, &flag, e); }, 87,
       "entry is NULL"},
      {"NULL entry for a buffer", [&](pendra_error* e) { return pendra_entry_signer(nullptr, &text, &length, e); },
       87, "entry is NULL"},
      {"NULL entry to copy", [&](pendra_error* e) { return pendra_entry_copy(nullptr, &entry, e); }, 87,
       "entry is NULL"},
      {"NULL getter output", [&](pendra_error* e) { return pendra_entry_inserted_count(nullptr, nullptr, e); }, 87,
       "output is NULL"},
      {"NULL callback",
       [&](pendra_error* e) { return pendra_connect_file_enabled(module, nullptr, nullptr, &connection, e); }, 87,
       "callback is NULL"},
      {"NULL module to connect",
       [&](pendra_error* e) { return pendra_connect_file_removed(nullptr, on_removed, nullptr, &connection, e); },
       87, "module is NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, so that a call which fails to write the record cannot pass on what
    // the case before it left there.
    error = pendra_error{};
    EXPECT_EQ(c.call(&error), PENDRA_ARGUMENT_ERROR);
    EXPECT_EQ(error.code, c.code);
    EXPECT_STREQ(error.message, c.message);
    EXPECT_EQ(c.call(nullptr), PENDRA_ARGUMENT_ERROR);
    // The variables are shared by all cases, so an output set by any refused call shows up here,
    // under that case's name.
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(number, 0);
  }
  // The malformed paths were passed with this valid hash, so an entry here would mean that one of
  // them had reached the module.
  EXPECT_FALSE(Stored(good));
  // A call that succeeds clears the record.
  EXPECT_EQ(pendra_is_auto_sandbox_enabled(module, &flag, &error), PENDRA_OK);
  EXPECT_EQ(error.code, 0);
  EXPECT_STREQ(error.message, "");
}

// Text is converted exactly both ways: what the host passes is what it
// reads back, characters beyond the Basic Multilingual Plane included.
TEST_F(PendraCTest, TextKeepsEveryCharacter) {
  // The path mixes characters of one, two, three and four UTF-8 bytes. The last, F0 9F 98 80, lies
  // beyond the Basic Multilingual Plane and takes a surrogate pair where wide characters have 16
  // bits.
  const std::string path = "C:\\Users\\Zo\xC3\xAB\\\xE6\x97\xA5\xE6\x9C\xAC\\\xF0\x9F\x98\x80.exe";
  const std::string signer = "Sign\xC3\xA9r \xE2\x82\xAC";
  const Hash hash = HashOf(0x21);
  pendra_entry* entry = nullptr;
  ASSERT_EQ(pendra_add_file(module, hash.data(), hash.size(), path.data(), path.size(), 100, signer.data(),
                            signer.size(), &entry, &error),
            PENDRA_OK)
      << error.message;
  ASSERT_NE(entry, nullptr);

  pendra_text* paths = nullptr;
  size_t count = 0;
  ASSERT_EQ(pendra_entry_file_paths(entry, &paths, &count, &error), PENDRA_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(Text(paths[0].data, paths[0].length), path);
  // The zero stands just past the counted length, so a host may use the text either with its
  // length or as a C string.
  EXPECT_EQ(paths[0].data[paths[0].length], '\0');
  // One call frees the array and its texts, which share a single allocation; freeing
  // `paths[0].data` as well would be an error.
  pendra_free(paths);

  char* text = nullptr;
  size_t length = 0;
  ASSERT_EQ(pendra_entry_signer(entry, &text, &length, &error), PENDRA_OK);
  EXPECT_EQ(Text(text, length), signer);
  pendra_free(text);

  uint8_t* bytes = nullptr;
  ASSERT_EQ(pendra_entry_hash(entry, &bytes, &length, &error), PENDRA_OK);
  // Compared as a whole vector, so the length of 32 is checked along with the bytes.
  EXPECT_EQ(Hash(bytes, bytes + length), hash);
  pendra_free(bytes);
  uint64_t size = 0;
  EXPECT_EQ(pendra_entry_file_size(entry, &size, &error), PENDRA_OK);
  EXPECT_EQ(size, 100u);
  pendra_entry_release(entry);
}

// The module's own failures reach the record with the module's code and
// message.
TEST_F(PendraCTest, ModuleErrorsReachTheRecord) {
  const Hash hash = HashOf(0x31);
  ASSERT_EQ(AddFile(hash, "C:\\a.exe"), PENDRA_OK) << error.message;
  // With this value gone, the submission below fails inside the module with code 2, after its
  // arguments have passed the checks of the C interface.
  zel::platform::testing::DeleteRegistryValue(L"SOFTWARE\\KORVO Software\\Korvo", L"ProgramFolder");
  pendra_entry* entry = nullptr;
  pendra_entry** entries = nullptr;
  size_t count = 0;
  const uint8_t request[] = {1, 2, 3};
  struct Case {
    const char* name;
    std::function<pendra_status()> call;
    int32_t code;
    const char* message;
  };
  // Both JSON texts are well formed but of the wrong kind, an array where an object is expected
  // and the reverse. The refusal is therefore the module's own, reported with code -1 and its full
  // message.
  const Case cases[] = {
      {"submission without a program folder",
       [&] { return pendra_send_file_to_server(module, hash.data(), hash.size(), request, 3, &error); }, 2,
       "Unable to retrieve path of the program directory!"},
      {"entry record not an object", [&] { return pendra_entry_from_json(module, "[]", 2, &entry, &error); }, -1,
       "zel::pendra::PendraEntry::FromJsonValue: Json root is not an object."},
      {"entry list not an array",
       [&] { return pendra_read_entries_from_json(module, "{}", 2, &entries, &count, &error); }, -1,
       "zel::pendra::detail::PendraModule::ReadEntriesFromJson: json array expected."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    error = pendra_error{};
    // The status tells the module's failures from refused arguments, which give
    // PENDRA_ARGUMENT_ERROR.
    EXPECT_EQ(c.call(), PENDRA_MODULE_ERROR);
    EXPECT_EQ(error.code, c.code);
    EXPECT_STREQ(error.message, c.message);
  }
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(entries, nullptr);
  // Only the submission writes a request, and it leaves its file behind although the call failed.
  EXPECT_EQ(data.RequestFiles().size(), 1u) << "the request stays stored";
}

// A message longer than the record is cut at a character boundary: here
// the module names a request file under folders of three-byte characters,
// padded so that the record's last byte would be the middle of one.
TEST_F(PendraCTest, ALongMessageIsCutBetweenCharacters) {
  // Must match the module's message to the byte, since its length decides where in the folder
  // names the cut falls.
  const std::string prefix = "zel::pendra::detail::PendraModule::SendFileToServer: Cannot create ";
  std::string name;  // 75 characters, 225 bytes
  for (int i = 0; i < 75; ++i) name += "\xE6\x97\xA5";
  // The index of the record's final byte, which the terminating zero needs; at most this many
  // bytes of message fit.
  const size_t last = PENDRA_ERROR_MESSAGE_SIZE - 1;
  std::filesystem::path folder;
  std::string expected;
  // Each round shifts the names by one byte. They have a lead byte at every third position, so
  // while the cut falls inside a name, three rounds at most bring one to the place tested below.
  for (std::string pad;; pad += "y") {
    // Two levels of 225 bytes make the message longer than the record, while each name stays under
    // the usual limit of 255 bytes for one path component.
    folder = data.root() / std::filesystem::u8path(pad + name) / std::filesystem::u8path(name);
    expected = prefix + folder.u8string();
    ASSERT_GT(expected.size(), last);
    // A byte with both top bits set opens a multi-byte character. Here it is the last byte that
    // would fit, so the character's other two bytes are lost and the lead byte has to go too.
    if ((static_cast<unsigned char>(expected[last - 1]) & 0xC0) == 0xC0) break;
  }
  const std::filesystem::path product = folder / "KORVO Software" / "Korvo";
  std::filesystem::create_directories(product);
  // A plain file holds the name "submit", so the module cannot create its folder there and reports
  // the long path.
  std::ofstream(product / "submit") << "a file where the submit folder belongs";
  zel::platform::testing::SetCommonAppDataFolder(zel::to_wide(folder.u8string()));

  const Hash hash = HashOf(0x32);
  // NULL data with size 0 passes the argument check, so the failure comes from the module.
  EXPECT_EQ(pendra_send_file_to_server(module, hash.data(), hash.size(), nullptr, 0, &error), PENDRA_MODULE_ERROR);
  // One byte less than the record could hold: the lone lead byte is dropped. Reading the message
  // as a C string also shows that a zero follows the cut.
  EXPECT_EQ(std::string(error.message), expected.substr(0, last - 1));
}

// What each callback saw, one line per call.
struct Events {
  std::mutex mutex;
  std::vector<std::string> lines;

  // Static, because the C callbacks capture nothing and reach their Events only through
  // `user_data`. The entry is borrowed from the signal and is not released here.
  static void Record(void* user_data, const pendra_entry* entry, const std::string& what) {
    auto* events = static_cast<Events*>(user_data);
    uint8_t* hash = nullptr;
    size_t length = 0;
    std::string line = what;
    // The NULL record is deliberate: a failure here leaves the hash byte off the line, and the
    // comparison in the test then fails.
    if (pendra_entry_hash(entry, &hash, &length, nullptr) == PENDRA_OK && length > 0) {
      line += " " + std::to_string(hash[0]);
    }
    pendra_free(hash);
    // Taken only for the append, after the calls into the C interface have returned, so no lock is
    // held across them.
    std::lock_guard<std::mutex> lock(events->mutex);
    events->lines.push_back(line);
  }
  // Moving the vector out leaves it empty, so the next Take returns only what was recorded since
  // this one.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::move(lines);
  }
};

// Every signal calls its C callback with the user data, the borrowed entry
// and the signal's arguments, and stops once the connection is released.
TEST_F(PendraCTest, EachSignalCallsItsCallbackUntilReleased) {
  // Time analyses out at the first check, so that a capture fires the
  // time-out signal too.
  UseSettings(", \"korvodef://config/Pendra/TimeoutMinutes\": 0");
  struct Case {
    const char* name;
    std::function<pendra_status(Events*, pendra_connection**)> connect;
    std::function<void(const Hash&)> trigger;  // on a fresh hash
    std::vector<std::string> expected;         // what the callback saw, before the hash's first byte
  };
  // An ASSERT in a lambda leaves only the lambda: after a failed add the test goes on, already
  // marked as failed. The path has a two-byte character, so the added callback also shows that its
  // text arrives as UTF-8.
  const auto add = [&](const Hash& hash) { ASSERT_EQ(AddFile(hash, "C:\\p\\\xC3\xA4.exe"), PENDRA_OK); };
  // Every trigger begins by adding the file, which by itself can fire several signals. Only the
  // signal under test is connected, so the others leave no line.
  const Case cases[] = {
      {"added",
       [&](Events* events, pendra_connection** c) {
         return pendra_connect_file_added(
             module,
             [](void* user_data, const pendra_entry* entry, const char* path, size_t length) {
               // A text without its terminating zero gets a "!" at the end, which makes the line
               // differ from the expected one.
               Events::Record(user_data, entry, "added " + Text(path, length) + (path[length] == '\0' ? "" : "!"));
             },
             events, c, &error);
       },
       add, {"added C:\\p\\\xC3\xA4.exe"}},
      {"enabled",
       [&](Events* events, pendra_connection** c) {
         return pendra_connect_file_enabled(
             module, [](void* user_data, const pendra_entry* entry) { Events::Record(user_data, entry, "enabled"); },
             events, c, &error);
       },
       [&](const Hash& hash) {
         add(hash);
         EXPECT_EQ(pendra_enable_file(module, hash.data(), hash.size(), &error), PENDRA_OK);
       },
       {"enabled"}},
      {"resolved",
       [&](Events* events, pendra_connection** c) {
         return pendra_connect_file_resolved(
             module,
             [](void* user_data, const pendra_entry* entry, int32_t classification) {
               // The classification arrives as a plain number: PENDRA_MALICIOUS, passed in by the
               // trigger, is expected back as 2.
               Events::Record(user_data, entry, "resolved " + std::to_string(classification));
             },
             events, c, &error);
       },
       [&](const Hash& hash) {
         add(hash);
         EXPECT_EQ(pendra_resolve_file(module, hash.data(), hash.size(), PENDRA_MALICIOUS, &error), PENDRA_OK);
       },
       {"resolved 0", "resolved 2"}},  // the time-out's verdict, then the host's
      {"removed",
       [&](Events* events, pendra_connection** c) {
         return pendra_connect_file_removed(
             module, [](void* user_data, const pendra_entry* entry) { Events::Record(user_data, entry, "removed"); },
             events, c, &error);
       },
       [&](const Hash& hash) {
         add(hash);
         EXPECT_EQ(pendra_remove_file(module, hash.data(), hash.size(), &error), PENDRA_OK);
       },
       {"removed"}},
      {"timed out",
       [&](Events* events, pendra_connection** c) {
         return pendra_connect_file_timed_out(
             module, [](void* user_data, const pendra_entry* entry) { Events::Record(user_data, entry, "timed out"); },
             events, c, &error);
       },
       add, {"timed out"}},
  };
  // Each case takes two bytes, one while connected and one after the release: 0x40 and 0x41 for
  // the first case, up to 0x48 and 0x49 for the fifth. No hash is ever added twice.
  uint8_t next = 0x40;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Events events;
    pendra_connection* connection = nullptr;
    ASSERT_EQ(c.connect(&events, &connection), PENDRA_OK) << error.message;
    ASSERT_NE(connection, nullptr);
    const uint8_t first = next++;
    c.trigger(HashOf(first));
    std::vector<std::string> expected;
    // Record appends the hash's first byte in decimal, so the first case expects its line to end
    // in " 64", for 0x40.
    for (const std::string& line : c.expected) expected.push_back(line + " " + std::to_string(first));
    // Read right after the trigger with no wait, so the test relies on the callbacks having run by
    // the time the calls return.
    EXPECT_EQ(events.Take(), expected);
    // `events` is local to this round and the connection holds its address, so the release must
    // come before the end of the round.
    pendra_connection_release(connection);
    // The same actions on a fresh hash; a line here could only come from a callback that outlived
    // its connection.
    c.trigger(HashOf(next++));
    EXPECT_TRUE(events.Take().empty());
  }
}

// Several host threads on the module at once, each on hashes of its own,
// with one subscription that all their captures fire.
TEST_F(PendraCTest, ThreadsUseTheModuleAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kHashes = 6;
  // Raised by the callback on whichever thread delivers the signal, hence atomic. It must outlive
  // the connection, which holds its address.
  std::atomic<int> added{0};
  pendra_connection* connection = nullptr;
  ASSERT_EQ(pendra_connect_file_added(
                module,
                [](void* user_data, const pendra_entry*, const char*, size_t) {
                  static_cast<std::atomic<int>*>(user_data)->fetch_add(1);
                },
                &added, &connection, &error),
            PENDRA_OK);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // `t` is copied, as the loop changes it while the threads run; the rest is shared by reference
    // and lives until after the join.
    threads.emplace_back([&, t] {
      // One record for each thread: calls on the shared `error` would overwrite each other's code
      // and message.
      pendra_error own{};
      // The call is evaluated before `check` is entered, so `own` already holds the message of the
      // call being checked.
      const auto check = [&](pendra_status status) {
        if (status != PENDRA_OK) {
          failures.fetch_add(1);
          ADD_FAILURE() << own.message;
        }
      };
      for (int h = 0; h < kHashes; ++h) {
        // The bytes run from 0x80 to 0x80 + 7 * 6 + 5 = 0xAF, so the 48 hashes are distinct and
        // fit the byte.
        const Hash hash = HashOf(static_cast<uint8_t>(0x80 + t * kHashes + h));
        const std::string path = "C:\\t" + std::to_string(t) + "\\" + std::to_string(h) + ".exe";
        pendra_entry* entry = nullptr;
        check(pendra_add_file(module, hash.data(), hash.size(), path.data(), path.size(), 1, nullptr, 0, &entry,
                              &own));
        // Starts at -1, and the value is not compared; the call only has to succeed on a handle
        // while other threads change the module.
        int32_t count = -1;
        check(pendra_entry_inserted_count(entry, &count, &own));
        pendra_entry_release(entry);
        check(pendra_resolve_file(module, hash.data(), hash.size(), PENDRA_CLEAN, &own));
        check(pendra_find_entry(module, hash.data(), hash.size(), &entry, &own));
        int32_t classification = -1;
        check(pendra_entry_classification(entry, &classification, &own));
        // No other thread touches this hash, so the verdict just given must be the one read back,
        // whatever the rest are doing.
        EXPECT_EQ(classification, PENDRA_CLEAN);
        pendra_entry_release(entry);
        char* json = nullptr;
        size_t length = 0;
        // The export runs while other threads add and resolve. Its content depends on their
        // progress, so only the status is checked here.
        check(pendra_write_entries_to_json(module, &json, &length, &own));
        pendra_free(json);
      }
    });
  }
  // Joined before the connection is released, so no capture can miss its callback, and before the
  // counts are read.
  for (std::thread& thread : threads) thread.join();
  pendra_connection_release(connection);
  EXPECT_EQ(failures.load(), 0);
  // 8 threads with 6 hashes each give 48 calls, one for each capture: fewer would mean a lost
  // signal, more a repeated one.
  EXPECT_EQ(added.load(), kThreads * kHashes);

  char* json = nullptr;
  size_t length = 0;
  ASSERT_EQ(pendra_write_entries_to_json(module, &json, &length, &error), PENDRA_OK);
  pendra_entry** entries = nullptr;
  size_t count = 0;
  // With the threads done, the export is complete, and reading it back must give all 48 entries.
  // The data folder is the test's own, so no others are expected.
  ASSERT_EQ(pendra_read_entries_from_json(module, json, length, &entries, &count, &error), PENDRA_OK)
      << error.message;
  EXPECT_EQ(count, static_cast<size_t>(kThreads * kHashes));
  // Ends the 48 handles and the array with the count just reported; the JSON text is a separate
  // buffer and goes to pendra_free.
  pendra_entries_release(entries, count);
  pendra_free(json);
}

}  // namespace
