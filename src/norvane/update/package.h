// The update package: a gzip-compressed tar archive holding exactly the two programs, read from the
// verified bytes in memory. Any other member, an absolute path, "..", a link, a device or a folder is
// refused, as is a program named twice or missing.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace norvane::update {

// The programs a package carries, in the order they are installed.
const std::vector<std::string>& package_programs();

// Largest unpacked size of one program.
constexpr std::uint64_t kMaxProgramBytes = 1ull << 30;

// Checks the member list without writing anything; answers the programs' sizes in package_programs() order.
vesko::Result<std::vector<std::uint64_t>> check_package(std::string_view package);

// Reads the package again and hands each program's bytes to `sink(index, data)` in pieces, in archive
// order. A failure of `sink` ends the unpacking with its error.
vesko::Status unpack_package(std::string_view package,
                             const std::function<vesko::Status(std::size_t index, std::string_view data)>& sink);

}  // namespace norvane::update
