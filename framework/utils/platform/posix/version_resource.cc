// The version resource on Linux: the ".pendra_version" ELF section that
// pendra_embed_version (cmake/PendraVersion.cmake) puts into the binary. It
// holds a VS_FIXEDFILEINFO record, thirteen 32-bit little-endian words, the
// first of them the signature.
#include "framework/utils/platform/version_resource.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "framework/utils/platform/env.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/errno_map.h"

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

// The file read through Env::Current(), so that tests can count and fail
// the reads: four at most, the header, the section headers, their names and
// the section.
class ElfFile {
 public:
  ElfFile(Env* env, FileHandle file) : env_(env), file_(file) {}
  ~ElfFile() { env_->CloseFile(file_); }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  bool Size() {
    int64_t size = 0;
    if (!env_->GetFileSize(file_, &size)) return false;
    file_size_ = static_cast<uint64_t>(size);
    return true;
  }

  // Exactly `size` bytes at `offset` inside the file. A range outside it, or
  // a file that ends sooner than it said, is no version resource: false
  // with 1813. A failed read: false with its error.
  bool ReadAt(uint64_t offset, void* out, uint64_t size) const {
    if (offset > file_size_ || size > file_size_ - offset || size > UINT32_MAX) return Fail(kErrorResourceTypeNotFound);
    uint32_t read = 0;
    if (!env_->ReadFileAt(file_, offset, out, static_cast<uint32_t>(size), &read)) return false;
    if (read != size) return Fail(kErrorResourceTypeNotFound);
    return true;
  }

  uint64_t size() const { return file_size_; }

  // The named section's bytes. False with 1813 when the file has no such
  // section or is no well-formed ELF file, with a read's error when one fails.
  template <class Header, class SectionHeader>
  bool FindSection(const uint8_t* header_bytes, const char* name, std::vector<uint8_t>* section) const {
    Header header;
    std::memcpy(&header, header_bytes, sizeof header);
    if (header.e_shoff == 0 || header.e_shentsize < sizeof(SectionHeader)) return Fail(kErrorResourceTypeNotFound);
    // The first section header holds the counts that do not fit the header;
    // it comes with the others but for such a file, whose count it names.
    uint64_t count = header.e_shnum;
    uint64_t names_index = header.e_shstrndx;
    if (count == 0 || names_index == SHN_XINDEX) {
      SectionHeader first;
      if (!ReadAt(header.e_shoff, &first, sizeof first)) return false;
      if (count == 0) count = first.sh_size;
      if (names_index == SHN_XINDEX) names_index = first.sh_link;
    }
    if (count == 0 || count > kMaxSections || names_index >= count) return Fail(kErrorResourceTypeNotFound);
    if (header.e_shoff > file_size_ || count * header.e_shentsize > file_size_ - header.e_shoff) {
      return Fail(kErrorResourceTypeNotFound);
    }

    std::vector<uint8_t> table(count * header.e_shentsize);
    if (!ReadAt(header.e_shoff, table.data(), table.size())) return false;
    auto section_at = [&](uint64_t i) {
      SectionHeader at;
      std::memcpy(&at, table.data() + i * header.e_shentsize, sizeof at);
      return at;
    };
    const SectionHeader names_section = section_at(names_index);
    if (names_section.sh_type == SHT_NOBITS || names_section.sh_size > file_size_) {
      return Fail(kErrorResourceTypeNotFound);
    }
    std::vector<char> names(names_section.sh_size);
    if (!ReadAt(names_section.sh_offset, names.data(), names.size())) return false;

    const size_t name_length = std::strlen(name);
    for (uint64_t i = 0; i < count; ++i) {
      const SectionHeader candidate = section_at(i);
      const uint64_t at = candidate.sh_name;
      if (at >= names.size() || names.size() - at <= name_length) continue;
      if (std::memcmp(&names[at], name, name_length + 1) != 0) continue;
      if (candidate.sh_type == SHT_NOBITS || candidate.sh_size > kMaxSectionSize) {
        return Fail(kErrorResourceTypeNotFound);
      }
      section->resize(candidate.sh_size);
      return ReadAt(candidate.sh_offset, section->data(), section->size());
    }
    return Fail(kErrorResourceTypeNotFound);
  }

 private:
  Env* env_;
  FileHandle file_;
  uint64_t file_size_ = 0;
};

// The version block of `path`, or false with the last error: the open's or
// a read's, or 1813 for a file that carries none.
bool ReadVersionBlock(const std::wstring& path, std::vector<uint8_t>* block) {
  if (path.empty()) return Fail(kErrorPathNotFound);
  Env* const env = Env::Current();
  // Shared every way, the open takes no lock that a writer of the file
  // would meet.
  const FileHandle handle =
      env->OpenFile(path, kGenericRead, kShareRead | kShareWrite | kShareDelete, kOpenExisting, 0);
  if (handle == kInvalidFile) return false;
  ElfFile file(env, handle);
  if (!file.Size()) return false;

  // The larger of the two headers; a file too short for it is no library of ours.
  uint8_t header[sizeof(Elf64_Ehdr)];
  static_assert(sizeof(Elf64_Ehdr) >= sizeof(Elf32_Ehdr), "the header read holds either class");
  const uint64_t header_size = std::min<uint64_t>(sizeof header, file.size());
  if (header_size < EI_NIDENT) return Fail(kErrorResourceTypeNotFound);
  if (!file.ReadAt(0, header, header_size)) return false;
  // The record is little-endian as on Windows; other ELF files carry none.
  if (std::memcmp(header, ELFMAG, SELFMAG) != 0 || header[EI_DATA] != ELFDATA2LSB) {
    return Fail(kErrorResourceTypeNotFound);
  }
  bool found = false;
  if (header[EI_CLASS] == ELFCLASS64 && header_size >= sizeof(Elf64_Ehdr)) {
    found = file.FindSection<Elf64_Ehdr, Elf64_Shdr>(header, kSectionName, block);
  } else if (header[EI_CLASS] == ELFCLASS32 && header_size >= sizeof(Elf32_Ehdr)) {
    found = file.FindSection<Elf32_Ehdr, Elf32_Shdr>(header, kSectionName, block);
  } else {
    return Fail(kErrorResourceTypeNotFound);
  }
  if (!found) return false;
  if (block->size() < kRecordSize || ReadLittleEndian32(block->data()) != kSignature) {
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
