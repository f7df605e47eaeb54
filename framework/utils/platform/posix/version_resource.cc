// The version resource on Linux: the ".pendra_version" ELF section that
// pendra_embed_version (cmake/PendraVersion.cmake) puts into the binary. It
// holds a VS_FIXEDFILEINFO record, thirteen 32-bit little-endian words, the
// first of them the signature.
#include "framework/utils/platform/version_resource.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/errno_map.h"
#include "framework/utils/platform/posix/native_text.h"

namespace zel::platform {
namespace {

using posix::Fail;

constexpr char kSectionName[] = ".pendra_version";
constexpr uint32_t kSignature = 0xFEEF04BD;
// 52 bytes, of which QueryFixedFileInfo reads the first 24.
constexpr size_t kRecordSize = 13 * 4;
// Far more than a record; a larger section is no version resource of ours.
constexpr uint64_t kMaxSectionSize = 64 * 1024;
// With 16-bit entry sizes this also keeps the table size computed in FindSection under 2^36, far
// from overflowing 64 bits.
constexpr uint64_t kMaxSections = 1 << 20;

// The bytes BD 04 EF FE give 0xFEEF04BD on a host of either byte order. Each byte is widened
// before its shift, so the top one never reaches a sign bit.
uint32_t ReadLittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Owns the descriptor and closes it. Stat must succeed before anything is read: until then the
// file size is 0 and ReadAt refuses every non-empty read.
class ElfFile {
 public:
  explicit ElfFile(int fd) : fd_(fd) {}
  ~ElfFile() { ::close(fd_); }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  // Reads exactly `size` bytes at `offset` that lie inside the file.
  bool ReadAt(uint64_t offset, void* out, uint64_t size) const {
    // Subtracting instead of adding keeps huge offsets from wrapping. In a 100-byte file, 20 bytes
    // at offset 90 are refused because only 10 remain.
    if (offset > file_size_ || size > file_size_ - offset) return false;
    char* bytes = static_cast<char*>(out);
    while (size > 0) {
      const ssize_t count = ::pread(fd_, bytes, size, static_cast<off_t>(offset));
      if (count < 0 && errno == EINTR) continue;
      // A count of 0 means that the file ended early, for instance because it shrank after Stat.
      if (count <= 0) return false;
      bytes += count;
      offset += static_cast<uint64_t>(count);
      size -= static_cast<uint64_t>(count);
    }
    return true;
  }

  bool Stat() {
    struct stat status;
    if (::fstat(fd_, &status) != 0) return posix::FailFromErrno();
    // Opening a folder read-only succeeds on Linux, so folders have to be turned away here.
    if (S_ISDIR(status.st_mode)) return Fail(kErrorAccessDenied);
    file_size_ = static_cast<uint64_t>(status.st_size);
    return true;
  }

  // The named section's bytes; false when the file has no such section or
  // is no well-formed ELF file.
  template <class Header, class SectionHeader>
  bool FindSection(const char* name, std::vector<uint8_t>* section) const {
    Header header;
    if (!ReadAt(0, &header, sizeof header)) return false;
    // Entries may be larger than the structure, never smaller; the loop below therefore steps by
    // e_shentsize, not by sizeof.
    if (header.e_shoff == 0 || header.e_shentsize < sizeof(SectionHeader)) return false;

    SectionHeader first;
    if (!ReadAt(header.e_shoff, &first, sizeof first)) return false;
    // Counts that do not fit the header live in the first section header.
    const uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
    const uint64_t names_index = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
    if (count == 0 || count > kMaxSections || names_index >= count) return false;
    // Checked before the vector is allocated, so a false count cannot ask for more memory than the
    // file's own size.
    if (header.e_shoff > file_size_ || count * header.e_shentsize > file_size_ - header.e_shoff) return false;

    std::vector<SectionHeader> sections(count);
    for (uint64_t i = 0; i < count; ++i) {
      if (!ReadAt(header.e_shoff + i * header.e_shentsize, &sections[i], sizeof(SectionHeader))) return false;
    }
    const SectionHeader& names_section = sections[names_index];
    // A NOBITS section occupies no bytes in the file, so its offset leads to no contents.
    if (names_section.sh_type == SHT_NOBITS || names_section.sh_size > file_size_) return false;
    std::vector<char> names(names_section.sh_size);
    if (!ReadAt(names_section.sh_offset, names.data(), names.size())) return false;

    const size_t name_length = std::strlen(name);
    for (const SectionHeader& candidate : sections) {
      const uint64_t at = candidate.sh_name;
      // The name and its closing zero must fit. ".pendra_version" has 15 characters, so an entry
      // with 15 or fewer bytes left in the table is skipped.
      if (at >= names.size() || names.size() - at <= name_length) continue;
      // Comparing the closing zero as well keeps a longer name that merely starts the same from
      // matching.
      if (std::memcmp(&names[at], name, name_length + 1) != 0) continue;
      // The first section with the name decides; no later one is tried.
      if (candidate.sh_type == SHT_NOBITS || candidate.sh_size > kMaxSectionSize) return false;
      section->resize(candidate.sh_size);
      return ReadAt(candidate.sh_offset, section->data(), section->size());
    }
    return false;
  }

 private:
  int fd_;
  uint64_t file_size_ = 0;
};

// The version block of `path`, or false with the last error.
bool ReadVersionBlock(const std::wstring& path, std::vector<uint8_t>* block) {
  const std::string native = posix::ToNative(path);
  if (native.empty()) return Fail(kErrorPathNotFound);
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return posix::FailFromErrno(native.c_str(), posix::PathCall::kOpen);
  // From here on `file` closes the descriptor on every return.
  ElfFile file(fd);
  // Stat has already set the last error.
  if (!file.Stat()) return false;

  unsigned char ident[EI_NIDENT];
  bool found = false;
  // The record is little-endian as on Windows; other ELF files carry none.
  if (file.ReadAt(0, ident, sizeof ident) && std::memcmp(ident, ELFMAG, SELFMAG) == 0 &&
      ident[EI_DATA] == ELFDATA2LSB) {
    if (ident[EI_CLASS] == ELFCLASS64) {
      found = file.FindSection<Elf64_Ehdr, Elf64_Shdr>(kSectionName, block);
    } else if (ident[EI_CLASS] == ELFCLASS32) {
      found = file.FindSection<Elf32_Ehdr, Elf32_Shdr>(kSectionName, block);
    }
  }
  // One error covers every way of having no record: not ELF, another byte order, no section, too
  // short or a different signature.
  if (!found || block->size() < kRecordSize || ReadLittleEndian32(block->data()) != kSignature) {
    return Fail(kErrorResourceTypeNotFound);
  }
  return true;
}

}  // namespace

// 0 means failure, which no real block can be confused with, since ReadVersionBlock accepts none
// under 52 bytes.
uint32_t GetFileVersionInfoSize(const std::wstring& path) {
  std::vector<uint8_t> block;
  if (!ReadVersionBlock(path, &block)) return 0;
  return static_cast<uint32_t>(block.size());
}

// Reads the file anew and copies at most `size` bytes. A short buffer still succeeds: with 20
// bytes it gets the first 20 of the block, which QueryFixedFileInfo then refuses.
bool GetFileVersionInfo(const std::wstring& path, uint32_t size, void* data) {
  if (data == nullptr) return Fail(kErrorInvalidParameter);
  std::vector<uint8_t> block;
  if (!ReadVersionBlock(path, &block)) return false;
  std::memcpy(data, block.data(), std::min<size_t>(size, block.size()));
  return true;
}

// Takes the block GetFileVersionInfo filled in. The signature is passed on without being compared,
// and `info` stays unchanged on failure.
bool QueryFixedFileInfo(const void* data, uint32_t size, FixedFileInfo* info) {
  if (data == nullptr || size < kRecordSize) return Fail(kErrorResourceTypeNotFound);
  const uint8_t* words = static_cast<const uint8_t*>(data);
  info->signature = ReadLittleEndian32(words);
  info->struct_version = ReadLittleEndian32(words + 4);
  info->file_version_ms = ReadLittleEndian32(words + 8);
  info->file_version_ls = ReadLittleEndian32(words + 12);
  info->product_version_ms = ReadLittleEndian32(words + 16);
  info->product_version_ls = ReadLittleEndian32(words + 20);
  return true;
}

// The record is numbers only, so every name fails and `value` is left as it was.
bool QueryVersionString(const void* data, uint32_t size, const std::wstring& name, std::wstring* value) {
  return Fail(kErrorResourceTypeNotFound);
}

}  // namespace zel::platform
