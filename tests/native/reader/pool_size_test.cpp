#include "reader/pool_size.h"

#include <gtest/gtest.h>

using norvane::reader::kOcrEngineBytes;
using norvane::reader::ocr_concurrency_for;

TEST(OcrPoolSize, OnePerCoreBoundedByMemory) {
  struct Case {
    std::size_t cores;
    std::uint64_t available;
    std::size_t want;
  };
  const Case cases[] = {
      {8, 64ull << 30, 8},                   // plenty of memory: the cores decide
      {8, 3 * kOcrEngineBytes + 1, 3},       // memory for three
      {8, kOcrEngineBytes / 2, 1},           // less than one engine's worth still recognises
      {0, 64ull << 30, 1},                   // the core count unknown
      {8, 0, 8},                             // the memory unknown
      {64, 1ull << 40, 16},                  // never more than the bound
  };
  for (const auto& c : cases)
    EXPECT_EQ(ocr_concurrency_for(c.cores, c.available), c.want) << c.cores << " cores, " << c.available << " bytes";
}
