// The Windows DLL set without one of the two libraries that the module loads
// on first use: pendra.dll still loads, and the first call that needs the
// missing one reports it by name with 126 (ERROR_MOD_NOT_FOUND).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/utils/platform/child_process.h"
#include "testing/test_data_folder.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class DelayLoadTest : public ::testing::Test {
 protected:
  // The host beside every DLL of the build but `missing`.
  void CopySetWithout(const std::string& missing) const {
    const fs::path bin = fs::path(PENDRA_LIBRARY_PATH).parent_path();
    for (const fs::directory_entry& item : fs::directory_iterator(bin)) {
      if (item.path().extension() == ".dll" && item.path().filename() != missing) {
        fs::copy_file(item.path(), set() / item.path().filename());
      }
    }
    fs::copy_file(DLL_SET_HOST_PATH, host());
  }

  fs::path set() const { return data.root() / "set"; }
  fs::path host() const { return set() / "dll_set_host.exe"; }

  void SetUp() override { fs::create_directories(set()); }

  testing::TestDataFolder data;
};

TEST_F(DelayLoadTest, TheFirstCallThatNeedsAMissingLibraryNamesIt) {
  const struct {
    const char* missing;  // "" for the whole set
    const char* call;
    std::string report;   // the host's
    std::string log;      // found in the module's log; "" for none
  } kCases[] = {
      {"", "settings", "loaded\nreturned\n", ""},
      {"zelProperty.dll", "settings", "loaded\nerror 126: Cannot load ", ""},
      {"pkt2.dll", "transport", "loaded\nreturned\n", "Cannot get data from Incident server: Cannot load "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.missing) + " " + c.call);
    fs::remove_all(set());
    fs::create_directories(set());
    CopySetWithout(c.missing);
    fs::remove(data.log_file());

    const fs::path report_file = data.root() / "report";
    platform::ChildProcess child;
    {
      // Windows looks for a DLL in the current folder too: the set's own,
      // so that no other folder makes up for the missing file.
      const fs::path folder = fs::current_path();
      fs::current_path(set());
      EXPECT_TRUE(child.Start({host().string(), c.call, report_file.string()}));
      fs::current_path(folder);
    }
    const platform::ChildExit exit = child.Wait();
    const std::string report = ReadText(report_file);
    EXPECT_TRUE(exit.exited && exit.code == 0) << report;
    EXPECT_EQ(report.rfind(c.report, 0), 0u) << report;
    if (*c.missing != '\0' && c.log.empty()) {
      EXPECT_NE(report.find((set() / c.missing).string() + ": "), std::string::npos) << report;
    }
    if (!c.log.empty()) {
      const std::string log = ReadText(data.log_file());
      EXPECT_NE(log.find(c.log + (set() / c.missing).string() + ": "), std::string::npos) << log;
    }
  }
}

}  // namespace
}  // namespace zel
