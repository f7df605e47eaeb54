#include "framework/utils/platform/trusted_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/temp_folder_for_test.h"

namespace zel::platform {
namespace {

using testing::TempFolder;

// A folder "conf" holding the file "conf/settings.json", both at the given
// modes; what the check answers and which of them it names.
struct ModeCase {
  const char* what;
  mode_t folder_mode;
  mode_t file_mode;
  bool trusted;
  const char* culprit;  // "conf", "conf/settings.json" or "" when trusted
};

class TrustedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }

  // The mode is set by chmod after writing, so the umask does not affect it and the file is still
  // writable when it is filled.
  std::string Make(const std::string& name, mode_t mode) {
    const std::string path = folder_.Native(name);
    std::ofstream(path) << "{}";
    ::chmod(path.c_str(), mode);
    return path;
  }
  // mkdir's mode is cut by the umask: with 022, 0777 would become 0755 and the folder would
  // wrongly pass. The chmod sets the exact bits.
  std::string MakeFolder(const std::string& name, mode_t mode) {
    const std::string path = folder_.Native(name);
    ::mkdir(path.c_str(), 0700);
    ::chmod(path.c_str(), mode);
    return path;
  }

  TempFolder folder_;
};

TEST_F(TrustedFileTest, OwnerAndWriteBitsOfTheFileAndItsFolders) {
  const ModeCase cases[] = {
      {"private", 0700, 0600, true, ""},
      {"readable by all", 0755, 0644, true, ""},
      {"file writable by its group", 0755, 0664, false, "conf/settings.json"},
      {"file writable by all", 0755, 0646, false, "conf/settings.json"},
      {"folder writable by its group", 0775, 0644, false, "conf"},
      {"folder writable by all", 0777, 0644, false, "conf"},
      {"folder writable by all, sticky", 01777, 0644, true, ""},
      {"sticky file writable by all", 0755, 01646, false, "conf/settings.json"},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = MakeFolder("conf", c.folder_mode);
    const std::string file = Make("conf/settings.json", c.file_mode);
    // The marker shows that a trusted answer leaves `culprit` alone.
    std::wstring culprit = L"untouched";
    SetLastError(0);
    EXPECT_EQ(IsTrustedForConfiguration(TempFolder::Widen(file), &culprit), c.trusted);
    if (c.trusted) {
      EXPECT_EQ(culprit, L"untouched");
    } else {
      // The culprit comes from the resolved path, so this comparison needs a temporary folder
      // whose own path contains no links.
      EXPECT_EQ(culprit, folder_.Wide(c.culprit));
      EXPECT_EQ(LastError(), kErrorAccessDenied);
    }
    ::chmod(folder.c_str(), 0700);
    ::unlink(file.c_str());
    ::rmdir(folder.c_str());
  }
}

TEST_F(TrustedFileTest, FolderOfALinkIsCheckedAsWellAsTheTarget) {
  const std::string file = Make("settings.json", 0600);
  MakeFolder("open", 0777);
  ASSERT_EQ(::symlink(file.c_str(), folder_.Native("open/link.json").c_str()), 0);
  std::wstring culprit;
  EXPECT_FALSE(IsTrustedForConfiguration(folder_.Wide("open/link.json"), &culprit));
  EXPECT_EQ(culprit, folder_.Wide("open"));

  // A private link to a file in an open folder: the target's folder counts.
  MakeFolder("private", 0700);
  const std::string exposed = Make("open/settings.json", 0600);
  ASSERT_EQ(::symlink(exposed.c_str(), folder_.Native("private/link.json").c_str()), 0);
  EXPECT_FALSE(IsTrustedForConfiguration(folder_.Wide("private/link.json"), &culprit));
  EXPECT_EQ(culprit, folder_.Wide("open"));

  ASSERT_EQ(::symlink(file.c_str(), folder_.Native("private/good.json").c_str()), 0);
  EXPECT_TRUE(IsTrustedForConfiguration(folder_.Wide("private/good.json")));
}

TEST_F(TrustedFileTest, AFileOfAnotherUserIsRefused) {
  const std::string file = Make("settings.json", 0600);
  // Run as root, the check accepts only root as owner, so the new owner counts as another user.
  if (::geteuid() != 0 || ::chown(file.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to give a file away";
  std::wstring culprit;
  // Ownership is tested before the write bits, so mode 0600 does not help.
  EXPECT_FALSE(IsTrustedForConfiguration(TempFolder::Widen(file), &culprit));
  EXPECT_EQ(culprit, TempFolder::Widen(file));
}

TEST_F(TrustedFileTest, PathsThatCannotBeLookedAtPass) {
  MakeFolder("open", 0777);
  // realpath fails for each of these, and that answers true before any folder is examined, even
  // the open one.
  for (const std::string name : {"missing.json", "open/missing.json", "no/such/folder/file"}) {
    EXPECT_TRUE(IsTrustedForConfiguration(folder_.Wide(name))) << name;
  }
  EXPECT_TRUE(IsTrustedForConfiguration(L""));
}

}  // namespace
}  // namespace zel::platform
