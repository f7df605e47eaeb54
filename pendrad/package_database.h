// What dpkg's database says about installed files: for each path, the
// package that installed it and, where the package's md5sums file names it,
// the MD5 digest of its content as installed. Read from an admin folder
// (/var/lib/dpkg on a Debian machine): info/PKG.list, info/PKG.md5sums and
// the diversions file.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pendrad {

using Md5 = std::array<uint8_t, 16>;

struct PackageFile {
  std::string package;       // its name as dpkg's info files spell it
  std::optional<Md5> digest;  // none: the package lists no digest for it
};

struct PackageDatabaseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PackageDatabase {
 public:
  // Reads the admin folder. Throws PackageDatabaseError when the folder or
  // its info folder cannot be read; a package file that cannot be read or a
  // line that is not what dpkg writes is skipped and counted.
  static PackageDatabase Read(const std::string& admin_folder);

  // The installed file at `path`, as the kernel names it. On a merged-/usr
  // system dpkg lists /bin/x for what lies at /usr/bin/x.
  std::optional<PackageFile> Find(const std::string& path) const;

  size_t files() const { return files_.size(); }
  size_t packages() const { return packages_.size(); }
  // Lines and files skipped while reading, each with its reason.
  const std::vector<std::string>& skipped() const { return skipped_; }

 private:
  // 32 bytes a file: a machine's database of 160,000 paths takes 5 MB. A
  // path is kept as a 64-bit hash of it: two paths that share one could
  // only make a file pass whose content is the one dpkg installed at the
  // other.
  struct Owner {
    uint64_t path_hash;
    uint32_t package;
    bool has_digest = false;
    bool disputed = false;  // two packages gave it two digests
    Md5 digest{};
  };
  static uint64_t HashOf(const std::string& path);
  void Add(const std::string& path, uint32_t package, const Md5* digest);
  void Settle();  // sorts, and merges what several packages say of a path

  std::vector<std::string> packages_;
  std::vector<Owner> files_;  // by path_hash once read
  std::vector<std::string> skipped_;
};

// The times that change when dpkg installs, removes or upgrades a package
// (it renames new info files into place) or changes a diversion; equal
// stamps: nothing to read again.
struct PackageDatabaseStamp {
  int64_t info_ns = -1;
  int64_t diversions_ns = -1;
  bool operator==(const PackageDatabaseStamp& other) const {
    return info_ns == other.info_ns && diversions_ns == other.diversions_ns;
  }
  bool operator!=(const PackageDatabaseStamp& other) const { return !(*this == other); }
};
PackageDatabaseStamp StampOf(const std::string& admin_folder);

}  // namespace pendrad
