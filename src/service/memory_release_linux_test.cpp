// The heap trim is compiled in and hands memory back: a trim that compiles to nothing (as it
// does when the C library's macros are tested before any of its headers) fails here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <vector>

#include "service/memory_release.h"

namespace orrelin {
namespace {

#if defined(__GLIBC__)
constexpr bool kGnuAllocator = true;
#else
constexpr bool kGnuAllocator = false;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif

// The resident bytes of this process, from /proc; -1 when they cannot be read.
long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = -1;
  long resident = -1;
  if (!(statm >> pages >> resident)) return -1;
  return resident * ::sysconf(_SC_PAGESIZE);
}

TEST(MemoryReleaseTest, FreedHeapBlocksUnderALiveOneGoBackToTheSystem) {
  if (!kGnuAllocator) GTEST_SKIP() << "only the GNU C library's allocator is trimmed";
  if (kSanitizerAllocator) {
    GTEST_SKIP() << "the sanitizer's allocator replaces the C library's, whose heap stays empty";
  }
  if (residentBytes() < 0) GTEST_SKIP() << "/proc/self/statm cannot be read";
  // 32 MiB in blocks below the allocator's mmap threshold, so they come from the heap; every
  // page written, so that it is resident. The block at the highest address stays, so that
  // free() cannot give the space back by shrinking the heap from its top: only a trim can.
  constexpr std::size_t kBlock = 16 * 1024;
  constexpr std::size_t kBlocks = 2048;
  constexpr long kFreed = static_cast<long>(kBlock * kBlocks);
  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<char*> blocks;
  blocks.reserve(kBlocks);
  for (std::size_t i = 0; i < kBlocks; ++i) {
    char* block = static_cast<char*>(std::malloc(kBlock));
    ASSERT_NE(block, nullptr);
    // Volatile: a store into memory that is freed unread may otherwise be left out.
    for (std::size_t at = 0; at < kBlock; at += static_cast<std::size_t>(page)) {
      static_cast<volatile char*>(block)[at] = 1;
    }
    blocks.push_back(block);
  }
  const auto top = std::max_element(blocks.begin(), blocks.end(), std::less<char*>());
  char* live = *top;
  blocks.erase(top);
  for (char* block : blocks) std::free(block);

  const long before = residentBytes();
  EXPECT_TRUE(releaseFreeMemory());
  const long after = residentBytes();
  std::free(live);
  EXPECT_GE(before - after, kFreed / 2) << "resident before " << before << ", after " << after;
}

}  // namespace
}  // namespace orrelin
