// How many page images are recognised at once: one per core, bounded by the memory that an engine and its
// first-language engine need together, and by kOcrMaxConcurrency.
#pragma once
#include <cstddef>
#include <cstdint>

namespace norvane::reader {

// Memory of one recognition at its largest: an engine for the page's languages and the engine of its
// first language alone (made for lines read again).
constexpr std::uint64_t kOcrEngineBytes = 384ull << 20;
constexpr std::size_t kOcrMaxConcurrency = 16;

// The count for `cores` cores and `available` bytes of free memory (0: unknown, then the cores decide).
std::size_t ocr_concurrency_for(std::size_t cores, std::uint64_t available);

// The count for this machine: its cores and the memory /proc/meminfo reports as available.
std::size_t ocr_concurrency();

}  // namespace norvane::reader
