#include "platform/SharedObjectDependencies.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// Reads `size` bytes at `offset`; false when the file holds fewer.
bool ReadAt(int fd, uint64_t offset, void* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, static_cast<char*>(out) + done, size - done,
                            static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadSection(int fd, const Elf64_Ehdr& header, uint16_t index, Elf64_Shdr& section) {
  if (index >= header.e_shnum) return false;
  return ReadAt(fd, header.e_shoff + static_cast<uint64_t>(index) * header.e_shentsize, &section,
                sizeof(section));
}

// The text at `offset` of a string table section, bounded by the section.
std::optional<std::string> StringAt(const std::string& table, uint64_t offset) {
  if (offset >= table.size()) return std::nullopt;
  const size_t end = table.find('\0', offset);
  if (end == std::string::npos) return std::nullopt;
  return table.substr(offset, end - offset);
}

std::vector<std::string> SplitColons(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t colon = text.find(':', start);
    const std::string part = text.substr(start, colon - start);
    if (!part.empty()) parts.push_back(part);
    if (colon == std::string::npos) return parts;
    start = colon + 1;
  }
}

}  // namespace

std::optional<SharedObjectDependencies> SharedObjectDependencies::Read(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return std::nullopt;
  const uint64_t file_size = static_cast<uint64_t>(st.st_size);
  Elf64_Ehdr header;
  if (!ReadAt(fd, 0, &header, sizeof(header)) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_shentsize != sizeof(Elf64_Shdr)) {
    return std::nullopt;
  }
  SharedObjectDependencies found;
  std::string run_path, legacy_rpath;
  for (uint16_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr dynamic;
    if (!ReadSection(fd, header, i, dynamic)) return std::nullopt;
    if (dynamic.sh_type != SHT_DYNAMIC) continue;
    Elf64_Shdr strings;
    if (!ReadSection(fd, header, static_cast<uint16_t>(dynamic.sh_link), strings) ||
        strings.sh_offset > file_size || strings.sh_size > file_size - strings.sh_offset ||
        dynamic.sh_offset > file_size || dynamic.sh_size > file_size - dynamic.sh_offset) {
      return std::nullopt;
    }
    std::string table(strings.sh_size, '\0');
    if (!ReadAt(fd, strings.sh_offset, table.data(), table.size())) return std::nullopt;
    for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      if (!ReadAt(fd, dynamic.sh_offset + at, &entry, sizeof(entry))) return std::nullopt;
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag != DT_NEEDED && entry.d_tag != DT_RUNPATH && entry.d_tag != DT_RPATH) continue;
      std::optional<std::string> text = StringAt(table, entry.d_un.d_val);
      if (!text) return std::nullopt;
      if (entry.d_tag == DT_NEEDED) found.needed.push_back(*text);
      if (entry.d_tag == DT_RUNPATH) run_path = *text;
      if (entry.d_tag == DT_RPATH) legacy_rpath = *text;
    }
    break;
  }
  // As the loader: DT_RPATH counts only where there is no DT_RUNPATH.
  found.run_path = SplitColons(run_path.empty() ? legacy_rpath : run_path);
  return found;
}

std::vector<std::string> SharedObjectDependencies::OriginFolders(const std::string& origin) const {
  std::vector<std::string> folders;
  for (const std::string& folder : run_path) {
    for (const char* token : {"$ORIGIN", "${ORIGIN}"}) {
      const size_t length = std::strlen(token);
      if (folder.compare(0, length, token) != 0) continue;
      const std::string rest = folder.substr(length);
      if (!rest.empty() && rest[0] != '/') continue;
      folders.push_back(origin + rest);
      break;
    }
  }
  return folders;
}
