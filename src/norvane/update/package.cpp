/*
 * Walks a tar archive held in memory, once to judge its members and once to hand out their bytes.
 * check_package and unpack_package each open the archive anew and pass the member headers through
 * program_index, which maps a member to its position in package_programs or refuses it.
 * check_package belongs first, on the same bytes: it is the pass that finds repeated, empty and
 * missing programs, while unpack_package repeats the name, type and size limits as it reads.
 */
#include "update/package.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace norvane::update {

namespace {

constexpr std::size_t kBlock = 64 * 1024;

using ArchivePtr = std::unique_ptr<struct archive, int (*)(struct archive*)>;

// The archive reads straight from `package` without a copy, so those bytes must stay alive and
// unchanged as long as the returned handle. The handle frees itself through archive_read_free,
// also on the error paths.
vesko::Result<ArchivePtr> open_package(std::string_view package) {
  ArchivePtr a(archive_read_new(), archive_read_free);
  if (!a) return vesko::fail("the package could not be read: out of memory");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), package.data(), package.size()) != ARCHIVE_OK)
    return vesko::fail(std::string("the package is not a tar.gz archive: ") + archive_error_string(a.get()));
  return a;
}

std::string archive_error(struct archive* a) {
  const char* e = archive_error_string(a);
  return e ? e : "unreadable archive";
}

// The index of the program a member names ("norvane" or "./norvane"), or the reason it is refused.
vesko::Result<std::size_t> program_index(struct archive_entry* e) {
  const char* raw = archive_entry_pathname(e);
  const std::string name = raw ? raw : "";
  if (name.empty()) return vesko::fail("a member has no name");
  if (name.front() == '/') return vesko::fail("the member `" + name + "` has an absolute path");
  if (name == ".." || name.find("../") != std::string::npos || name.find("/..") != std::string::npos)
    return vesko::fail("the member `" + name + "` leads out of its folder");
  // Name tests alone would let through a link called "norvane", so links and other special members
  // are refused by type before the name is compared.
  if (archive_entry_hardlink(e) || archive_entry_symlink(e) || archive_entry_filetype(e) == AE_IFLNK)
    return vesko::fail("the member `" + name + "` is a link");
  const auto type = archive_entry_filetype(e);
  if (type == AE_IFCHR || type == AE_IFBLK || type == AE_IFIFO || type == AE_IFSOCK)
    return vesko::fail("the member `" + name + "` is a device");
  if (type == AE_IFDIR) return vesko::fail("the member `" + name + "` is a folder");
  if (type != AE_IFREG) return vesko::fail("the member `" + name + "` is not a plain file");
  // Strips one leading "./" and no more, so "././norvane" and "bin/norvane" match no program.
  const std::string base = name.compare(0, 2, "./") == 0 ? name.substr(2) : name;
  const auto& programs = package_programs();
  for (std::size_t i = 0; i < programs.size(); ++i)
    if (base == programs[i]) return i;
  return vesko::fail("the member `" + name + "` is not one of the programs");
}

}  // namespace

// The position in this list is the index used by program_index, by the sizes of check_package and
// by the sink of unpack_package, so reordering it changes what those numbers mean.
const std::vector<std::string>& package_programs() {
  static const std::vector<std::string> names = {"norvane", "vesko"};
  return names;
}

vesko::Result<std::vector<std::uint64_t>> check_package(std::string_view package) {
  auto a = open_package(package);
  if (!a) return a.error_value();
  const auto& programs = package_programs();
  std::vector<std::uint64_t> sizes(programs.size(), 0);
  std::vector<bool> seen(programs.size(), false);
  for (;;) {
    struct archive_entry* e = nullptr;
    const int r = archive_read_next_header(a->get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return vesko::fail("the package is damaged: " + archive_error(a->get()));
    auto idx = program_index(e);
    if (!idx) return vesko::fail("the package is refused: " + idx.error());
    // "norvane" and "./norvane" share an index, so the two together count as a repeat.
    if (seen[*idx]) return vesko::fail("the package is refused: `" + programs[*idx] + "` appears twice");
    seen[*idx] = true;
    // The sign is tested before the cast, which would turn -1 into a huge number. A program of
    // exactly kMaxProgramBytes passes.
    if (!archive_entry_size_is_set(e) || archive_entry_size(e) < 0 ||
        static_cast<std::uint64_t>(archive_entry_size(e)) > kMaxProgramBytes)
      return vesko::fail("the package is refused: `" + programs[*idx] + "` is too large");
    if (archive_entry_size(e) == 0) return vesko::fail("the package is refused: `" + programs[*idx] + "` is empty");
    sizes[*idx] = static_cast<std::uint64_t>(archive_entry_size(e));
    if (archive_read_data_skip(a->get()) != ARCHIVE_OK)
      return vesko::fail("the package is damaged: " + archive_error(a->get()));
  }
  for (std::size_t i = 0; i < programs.size(); ++i)
    if (!seen[i]) return vesko::fail("the package is refused: it holds no `" + programs[i] + "`");
  return sizes;
}

vesko::Status unpack_package(std::string_view package,
                             const std::function<vesko::Status(std::size_t index, std::string_view data)>& sink) {
  auto a = open_package(package);
  if (!a) return a.error_value();
  std::string buf(kBlock, '\0');
  for (;;) {
    struct archive_entry* e = nullptr;
    const int r = archive_read_next_header(a->get(), &e);
    if (r == ARCHIVE_EOF) return vesko::ok();
    if (r != ARCHIVE_OK) return vesko::fail("the package is damaged: " + archive_error(a->get()));
    auto idx = program_index(e);
    if (!idx) return vesko::fail("the package is refused: " + idx.error());
    // Counts the bytes that really come out, per member, instead of relying on the header. The
    // test runs before the sink, so bytes beyond the limit are not handed on.
    std::uint64_t total = 0;
    for (;;) {
      const la_ssize_t n = archive_read_data(a->get(), buf.data(), buf.size());
      if (n < 0) return vesko::fail("the package is damaged: " + archive_error(a->get()));
      if (n == 0) break;
      total += static_cast<std::uint64_t>(n);
      if (total > kMaxProgramBytes) return vesko::fail("the package is refused: a program is too large");
      // The view covers `buf`, which the next read overwrites, so a sink must use or copy the data
      // before it returns.
      if (auto st = sink(*idx, std::string_view(buf.data(), static_cast<std::size_t>(n))); !st) return st;
    }
  }
}

}  // namespace norvane::update
