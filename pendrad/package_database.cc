#include "pendrad/package_database.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "pendrad/platform/files.h"

namespace pendrad {

namespace {

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lines of a text, without their ends; a last line without an end counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// "DIGEST  PATH" as md5sum writes it ("DIGEST *PATH" in binary mode), PATH
// relative to / and free to hold spaces.
bool ParseMd5Line(const std::string& line, Md5* digest, std::string* path) {
  if (line.size() < 34) return false;
  for (size_t i = 0; i < 16; ++i) {
    const int high = HexDigit(line[2 * i]);
    const int low = HexDigit(line[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*digest)[i] = static_cast<uint8_t>(high << 4 | low);
  }
  if (line[32] != ' ') return false;
  size_t at = 33;
  if (line[at] == ' ' || line[at] == '*') ++at;
  if (at >= line.size()) return false;
  // Built whole rather than by an insert at the front, which GCC 12 wrongly
  // takes for an overlapping copy under _FORTIFY_SOURCE.
  path->clear();
  if (line[at] != '/') path->push_back('/');
  path->append(line, at, std::string::npos);
  return path->size() > 1;
}

}  // namespace

PackageDatabase PackageDatabase::Read(const std::string& admin_folder) {
  const std::string info = Join(admin_folder, "info");
  std::vector<std::string> names;
  std::string error;
  if (!platform::ListFolder(info, &names, &error)) {
    throw PackageDatabaseError("cannot read the dpkg database " + info + ": " + error);
  }
  PackageDatabase database;
  // Diversions: dpkg puts another package's file FROM at TO; the diverting
  // package's own FROM stays where it is. Three lines each; "-" or ":" for
  // a diversion the administrator made.
  struct Diversion {
    std::string to;
    std::string by;
  };
  std::map<std::string, Diversion> diversions;
  std::string text;
  const std::string diversions_file = Join(admin_folder, "diversions");
  if (platform::ReadWholeFile(diversions_file, &text, &error)) {
    const std::vector<std::string> lines = Lines(text);
    if (lines.size() % 3 != 0) database.skipped_.push_back(diversions_file + ": an incomplete diversion at its end");
    for (size_t i = 0; i + 2 < lines.size(); i += 3) diversions[lines[i]] = Diversion{lines[i + 1], lines[i + 2]};
  }
  const auto placed = [&](const std::string& path, const std::string& package) {
    const auto diverted = diversions.find(path);
    return diverted == diversions.end() || diverted->second.by == package ? path : diverted->second.to;
  };

  std::set<std::string> listed;
  for (const std::string& name : names) {
    if (EndsWith(name, ".list")) listed.insert(name.substr(0, name.size() - 5));
    if (EndsWith(name, ".md5sums")) listed.insert(name.substr(0, name.size() - 8));
  }
  for (const std::string& package : listed) {
    const uint32_t index = static_cast<uint32_t>(database.packages_.size());
    database.packages_.push_back(package);
    const std::string list_file = Join(info, package + ".list");
    if (platform::ReadWholeFile(list_file, &text, &error)) {
      for (const std::string& line : Lines(text)) {
        if (line.empty() || line[0] != '/') {
          if (!line.empty()) database.skipped_.push_back(list_file + ": not a path: " + line);
          continue;
        }
        database.Add(placed(line, package), index, nullptr);
      }
    } else {
      database.skipped_.push_back(list_file + ": " + error);
    }
    const std::string sums_file = Join(info, package + ".md5sums");
    if (!platform::ReadWholeFile(sums_file, &text, &error)) {
      database.skipped_.push_back(sums_file + ": " + error);
      continue;
    }
    for (const std::string& line : Lines(text)) {
      Md5 digest;
      std::string path;
      if (!ParseMd5Line(line, &digest, &path)) {
        if (!line.empty()) database.skipped_.push_back(sums_file + ": not a digest and a path: " + line);
        continue;
      }
      database.Add(placed(path, package), index, &digest);
    }
  }
  database.Settle();
  return database;
}

uint64_t PackageDatabase::HashOf(const std::string& path) { return std::hash<std::string>()(path); }

void PackageDatabase::Add(const std::string& path, uint32_t package, const Md5* digest) {
  Owner owner{HashOf(path), package};
  if (digest) {
    owner.has_digest = true;
    owner.digest = *digest;
  }
  files_.push_back(owner);
}

void PackageDatabase::Settle() {
  // Stable: what a path's packages say is merged in the order it was read.
  std::stable_sort(files_.begin(), files_.end(),
                   [](const Owner& a, const Owner& b) { return a.path_hash < b.path_hash; });
  size_t kept = 0;
  for (size_t i = 0; i < files_.size(); ++i) {
    const Owner& next = files_[i];
    if (kept == 0 || files_[kept - 1].path_hash != next.path_hash) {
      files_[kept++] = next;
      continue;
    }
    // A package's list names the file without a digest: the first package
    // read keeps it until one gives a digest. A path two packages claim
    // with two digests is trusted by neither: dpkg refuses such an
    // overwrite unless told to, and then the one read last need not be the
    // one installed.
    Owner& owner = files_[kept - 1];
    if (!next.has_digest || owner.disputed) continue;
    if (owner.has_digest && owner.package != next.package && owner.digest != next.digest) {
      owner.has_digest = false;
      owner.disputed = true;
      skipped_.push_back(packages_[next.package] + " and " + packages_[owner.package] +
                         " give one path two digests");
      continue;
    }
    owner = next;
  }
  files_.resize(kept);
  files_.shrink_to_fit();
}

std::optional<PackageFile> PackageDatabase::Find(const std::string& path) const {
  const auto find = [this](const std::string& key) {
    const uint64_t hash = HashOf(key);
    const auto found = std::lower_bound(files_.begin(), files_.end(), hash,
                                        [](const Owner& owner, uint64_t value) { return owner.path_hash < value; });
    return found != files_.end() && found->path_hash == hash ? &*found : nullptr;
  };
  const Owner* owner = find(path);
  if (!owner && path.compare(0, 5, "/usr/") == 0) owner = find(path.substr(4));
  if (!owner) return std::nullopt;
  PackageFile file{packages_[owner->package], std::nullopt};
  if (owner->has_digest) file.digest = owner->digest;
  return file;
}

PackageDatabaseStamp StampOf(const std::string& admin_folder) {
  PackageDatabaseStamp stamp;
  std::string error;
  platform::ModificationTime(Join(admin_folder, "info"), &stamp.info_ns, &error);
  platform::ModificationTime(Join(admin_folder, "diversions"), &stamp.diversions_ns, &error);
  return stamp;
}

}  // namespace pendrad
