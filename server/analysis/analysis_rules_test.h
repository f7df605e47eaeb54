// The rules and signatures the analysis tests scan with, written into a
// test's own folders: nothing comes from outside.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace pendra::server::testing {

constexpr char kYaraMaliciousMark[] = "pendra-yara-malicious-mark";
constexpr char kYaraSuspiciousMark[] = "pendra-yara-suspicious-mark";
constexpr char kClamavMark[] = "pendra-clamav-test-mark";
// A sample starting with this makes the slow rule loop over its bytes
// squared, far beyond a second.
constexpr char kYaraSlowStart[] = "SLOW";

inline void WriteTextFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

inline void WriteYaraRules(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  WriteTextFile(folder / "marks.yar",
                "rule PendraTestMalicious {\n"
                "  meta: verdict = \"malicious\"\n"
                "  strings: $m = \"pendra-yara-malicious-mark\"\n"
                "  condition: $m\n"
                "}\n"
                "rule PendraTestSuspicious {\n"
                "  meta: verdict = \"suspicious\"\n"
                "  strings: $m = \"pendra-yara-suspicious-mark\"\n"
                "  condition: $m\n"
                "}\n");
  WriteTextFile(folder / "slow.yara",
                "rule PendraTestSlow {\n"
                "  condition: uint32(0) == 0x574F4C53 and\n"
                "    for all i in (0..filesize - 1) : (for all j in (0..filesize - 1) : (uint8(j) <= 0xFF))\n"
                "}\n");
  WriteTextFile(folder / "README.txt", "not a rule file: left alone\n");
}

// A rule whose strings match at every byte of a run of zeros: YARA keeps
// each match, so a few MiB of zeros take it hundreds of MiB.
inline void WriteGreedyYaraRule(const std::filesystem::path& folder) {
  WriteTextFile(folder / "greedy.yar",
                "rule PendraTestGreedy {\n"
                "  strings: $a = { 00 00 } $b = { 00 00 00 } $c = { 00 00 00 00 } $d = { 00 00 00 00 00 }\n"
                "  condition: all of them\n"
                "}\n");
}

// In a build with a sanitizer, an allocation past a worker's memory limit
// would end the worker with the sanitizer's report rather than fail as it
// does in the shipped program: the workers started from this process on
// (through their environment) let it fail. Call before starting threads.
inline void LetWorkerAllocationsFailUnderSanitizers() {
  for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* now = std::getenv(name);
    std::string value = now ? now : "";
    if (value.find("allocator_may_return_null") != std::string::npos) continue;
    value += value.empty() ? "allocator_may_return_null=1" : ":allocator_may_return_null=1";
    ::setenv(name, value.c_str(), 1);
  }
}

inline std::string Hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

inline void WriteClamavSignatures(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  WriteTextFile(folder / "pendra-test.ndb", "Pendra.Test.Mark:0:*:" + Hex(kClamavMark) + "\n");
}

}  // namespace pendra::server::testing
