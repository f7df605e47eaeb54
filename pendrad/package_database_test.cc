// dpkg's database as pendrad reads it, from admin folders the test writes:
// which path belongs to which package with which digest, and what it makes
// of files and lines dpkg would not write.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pendrad/package_database.h"
#include "pendrad/package_trust.h"

namespace pendrad {
namespace {

namespace fs = std::filesystem;

constexpr char kDigestA[] = "0123456789abcdef0123456789abcdef";
constexpr char kDigestB[] = "fedcba9876543210fedcba9876543210";

Md5 DigestOf(const std::string& hex) {
  Md5 digest{};
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return digest;
}

class PackageDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("pendrad-dpkg-test-" + std::to_string(random()) + std::to_string(random()));
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // An admin folder of these files (relative to it) and contents.
  std::string AdminFolder(const std::string& name, const std::map<std::string, std::string>& files) const {
    const fs::path folder = root_ / name;
    fs::create_directories(folder / "info");
    for (const auto& [file, text] : files) std::ofstream(folder / file, std::ios::binary) << text;
    return folder.string();
  }
  fs::path root_;
};

// What the database says of one path.
struct Expected {
  std::string path;
  std::optional<std::string> package;  // none: no package's file
  std::optional<std::string> digest;   // hex; none: no digest
};

TEST_F(PackageDatabaseTest, EachPathGetsItsPackageAndDigest) {
  const std::string a = kDigestA;
  const std::string b = kDigestB;
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
    std::vector<Expected> expected;
    size_t skipped;
  } cases[] = {
      {"a package with both files",
       {{"info/tool.list", "/usr\n/usr/bin\n/usr/bin/tool\n"}, {"info/tool.md5sums", a + "  usr/bin/tool\n"}},
       {{"/usr/bin/tool", "tool", a}, {"/usr/bin", "tool", std::nullopt}, {"/usr/bin/other", std::nullopt, {}}},
       0},
      {"a path with spaces, a binary-mode line, no last newline, an architecture",
       {{"info/libx:amd64.md5sums", a + "  opt/my tool/run it\n" + b + " *usr/lib/libx.so"}},
       {{"/opt/my tool/run it", "libx:amd64", a}, {"/usr/lib/libx.so", "libx:amd64", b}},
       1},  // its list
      {"odd lines are skipped, the others read",
       {{"info/tool.md5sums", "not a digest\n" + a.substr(0, 31) + "  usr/bin/short\n" + a + "\n" +
                                 std::string(32, 'z') + "  usr/bin/zz\n\n" + a + "  usr/bin/tool\n"},
        {"info/tool.list", "relative/path\n/usr/bin/tool\n"}},
       {{"/usr/bin/tool", "tool", a}, {"/usr/bin/short", std::nullopt, {}}, {"/usr/bin/zz", std::nullopt, {}}},
       5},
      {"a package without md5sums: its files have no digest",
       {{"info/bare.list", "/usr/bin/bare\n"}},
       {{"/usr/bin/bare", "bare", std::nullopt}},
       1},
      {"md5sums without a list still give package and digest",
       {{"info/sums.md5sums", a + "  usr/bin/sums\n"}},
       {{"/usr/bin/sums", "sums", a}},
       1},
      {"a merged /usr: dpkg's /bin/x is at /usr/bin/x",
       {{"info/core.md5sums", a + "  bin/core\n"}, {"info/core.list", "/bin/core\n"}},
       {{"/usr/bin/core", "core", a}, {"/bin/core", "core", a}},
       0},
      // Package "wrapper" diverts /usr/bin/tool to /usr/bin/tool.real: tool's
      // file lies there, and wrapper's own /usr/bin/tool where it says.
      {"a diverted file lies where the diversion puts it",
       {{"info/tool.md5sums", a + "  usr/bin/tool\n"},
        {"info/tool.list", "/usr/bin/tool\n"},
        {"info/wrapper.md5sums", b + "  usr/bin/tool\n"},
        {"info/wrapper.list", "/usr/bin/tool\n"},
        {"diversions", "/usr/bin/tool\n/usr/bin/tool.real\nwrapper\n"}},
       {{"/usr/bin/tool.real", "tool", a}, {"/usr/bin/tool", "wrapper", b}},
       0},
      {"a diversion by the administrator",
       {{"info/tool.md5sums", a + "  usr/bin/tool\n"}, {"info/tool.list", "/usr/bin/tool\n"},
        {"diversions", "/usr/bin/tool\n/usr/local/bin/tool.distrib\n:\n"}},
       {{"/usr/local/bin/tool.distrib", "tool", a}, {"/usr/bin/tool", std::nullopt, {}}},
       0},
      {"an incomplete diversion at the end is skipped",
       {{"info/tool.md5sums", a + "  usr/bin/tool\n"}, {"info/tool.list", "/usr/bin/tool\n"},
        {"diversions", "/usr/bin/tool\n/usr/bin/tool.real\n"}},
       {{"/usr/bin/tool", "tool", a}},
       1},
      // Two packages that claim one file with two digests: neither is trusted.
      {"a file with two digests has none",
       {{"info/one.md5sums", a + "  usr/bin/both\n"}, {"info/one.list", "/usr/bin/both\n"},
        {"info/two.md5sums", b + "  usr/bin/both\n"}, {"info/two.list", "/usr/bin/both\n"}},
       {{"/usr/bin/both", "one", std::nullopt}},
       1},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PackageDatabase database = PackageDatabase::Read(AdminFolder(std::to_string(++round), c.files));
    for (const Expected& e : c.expected) {
      SCOPED_TRACE(e.path);
      const std::optional<PackageFile> file = database.Find(e.path);
      ASSERT_EQ(file.has_value(), e.package.has_value());
      if (!file) continue;
      EXPECT_EQ(file->package, *e.package);
      ASSERT_EQ(file->digest.has_value(), e.digest.has_value());
      if (e.digest) {
        EXPECT_EQ(*file->digest, DigestOf(*e.digest));
      }
    }
    EXPECT_EQ(database.skipped().size(), c.skipped) << ::testing::PrintToString(database.skipped());
  }
}

// The machine's own database, where there is one: /usr/bin/true is
// coreutils' and its digest is the MD5 of the file as it lies there.
TEST_F(PackageDatabaseTest, TheMachinesOwnDatabaseKnowsItsPrograms) {
  if (!fs::exists("/var/lib/dpkg/info/coreutils.md5sums") && !fs::exists("/var/lib/dpkg/info/coreutils:amd64.md5sums")) {
    GTEST_SKIP() << "no dpkg database with coreutils on this machine";
  }
  const PackageDatabase database = PackageDatabase::Read("/var/lib/dpkg");
  const std::optional<PackageFile> file = database.Find(fs::canonical("/usr/bin/true").string());
  ASSERT_TRUE(file);
  EXPECT_EQ(file->package.substr(0, 9), "coreutils");
  ASSERT_TRUE(file->digest);
  std::ifstream in("/usr/bin/true", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Md5 digest{};
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest.data(), &length, EVP_md5(), nullptr);
  EXPECT_EQ(*file->digest, digest);
}

TEST_F(PackageDatabaseTest, AFolderWithoutInfoIsRefusedWithItsPath) {
  fs::create_directories(root_ / "empty");
  for (const fs::path& folder : {root_ / "empty", root_ / "missing"}) {
    try {
      PackageDatabase::Read(folder.string());
      ADD_FAILURE() << "read " << folder;
    } catch (const PackageDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot read the dpkg database " + (folder / "info").string() + ": No such file or directory");
    }
  }
}

TEST_F(PackageDatabaseTest, TheStampMovesWhenDpkgRenamesANewInfoFileIntoPlace) {
  const std::string folder = AdminFolder("stamp", {{"info/tool.list", "/usr/bin/tool\n"}});
  const PackageDatabaseStamp before = StampOf(folder);
  EXPECT_GE(before.info_ns, 0);
  EXPECT_EQ(before.diversions_ns, -1);
  // Folder times have the file system's granularity; move it on purpose.
  fs::last_write_time(folder + "/info", fs::last_write_time(folder + "/info") - std::chrono::seconds(10));
  const PackageDatabaseStamp old = StampOf(folder);
  std::ofstream(folder + "/info/tool.md5sums.dpkg-new") << kDigestA << "  usr/bin/tool\n";
  fs::rename(folder + "/info/tool.md5sums.dpkg-new", folder + "/info/tool.md5sums");
  EXPECT_NE(StampOf(folder), old);
}

// dpkg renames a new md5sums into place right after pendrad read the old
// one, within the same tick of the folder's clock: the folder's time may
// not move, and the new digest must still be read.
TEST_F(PackageDatabaseTest, AChangeRightAfterARefreshIsReadAtTheNextOne) {
  const std::string folder =
      AdminFolder("racy", {{"info/tool.list", "/usr/bin/tool\n"}, {"info/tool.md5sums", std::string(kDigestA) + "  usr/bin/tool\n"}});
  const fs::file_time_type read_at = fs::last_write_time(folder + "/info");
  PackageTrust trust(folder);
  trust.Refresh(true);
  ASSERT_TRUE(trust.database());
  EXPECT_EQ(trust.database()->Find("/usr/bin/tool")->digest, DigestOf(kDigestA));
  std::ofstream(folder + "/info/tool.md5sums.dpkg-new") << kDigestB << "  usr/bin/tool\n";
  fs::rename(folder + "/info/tool.md5sums.dpkg-new", folder + "/info/tool.md5sums");
  // The same tick: the folder's time as it was when it was read.
  fs::last_write_time(folder + "/info", read_at);
  trust.Refresh(false);
  EXPECT_EQ(trust.database()->Find("/usr/bin/tool")->digest, DigestOf(kDigestB));
}

TEST_F(PackageDatabaseTest, AFolderThatCannotBeReadKeepsTheTrustReadBefore) {
  const std::string folder = AdminFolder("kept", {{"info/tool.md5sums", std::string(kDigestA) + "  usr/bin/tool\n"}});
  PackageTrust trust(folder);
  trust.Refresh(true);
  fs::rename(folder + "/info", folder + "/info.gone");
  trust.Refresh(true);
  ASSERT_TRUE(trust.database());
  EXPECT_EQ(trust.database()->Find("/usr/bin/tool")->digest, DigestOf(kDigestA));
  // An empty folder trusts nothing, at once.
  trust.SetFolder("");
  EXPECT_FALSE(trust.database());
}

}  // namespace
}  // namespace pendrad
