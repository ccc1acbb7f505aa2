// Storage of the automaton builder: indices are consecutive and keep
// their values however the pool grows (from malloc blocks into a mapping
// of its own), new objects and bits read 0, swapping exchanges whole
// contents, and a failed growth throws and leaves the pool as it was.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <new>
#include <vector>

#include "bit-pool.h"
#include "object-pool.h"

namespace {

using zarvodic::BaseType;
using zarvodic::BitPool;
using zarvodic::ObjectPool;
using zarvodic::SizeType;

// An object whose value-initialised state is not all zero bits would show
// a pool that hands out raw memory.
struct Marked {
  BaseType value = 0;
  BaseType mark = 0xA5A5A5A5;
};

template <SizeType BLOCK>
void ExpectConsecutiveAndKept(SizeType count) {
  ObjectPool<Marked, BLOCK> pool;
  SizeType wrong = 0;
  for (SizeType i = 0; i < count; ++i) {
    const SizeType index = pool.Allocate();
    wrong +=
        index != i || pool[index].value != 0 || pool[index].mark != 0xA5A5A5A5;
    pool[index].value = static_cast<BaseType>(i * 7);
  }
  ASSERT_EQ(count, pool.size());
  for (SizeType i = 0; i < count; ++i) {
    wrong += pool[i].value != i * 7;
  }
  EXPECT_EQ(0u, wrong);
}

// 300 000 objects of 8 bytes pass the size from which a pool is a mapping.
TEST(ObjectPoolTest, AllocateHandsOutConsecutiveIndicesThatKeepTheirValues) {
  ExpectConsecutiveAndKept<1024>(300000);
  ExpectConsecutiveAndKept<1>(300000);
  ExpectConsecutiveAndKept<3>(5);
}

TEST(ObjectPoolTest, ClearEmptiesAndSwapExchanges) {
  ObjectPool<BaseType> a;
  ObjectPool<BaseType> b;
  // a becomes a mapping, b stays a malloc block; each must free and grow
  // its own kind after the swap.
  for (BaseType i = 0; i < 400000; ++i) {
    a[a.Allocate()] = i;
  }
  b[b.Allocate()] = 42;

  a.Swap(&b);
  ASSERT_EQ(1u, a.size());
  EXPECT_EQ(42u, a[0]);
  ASSERT_EQ(400000u, b.size());
  EXPECT_EQ(399999u, b[399999]);
  for (BaseType i = 0; i < 400000; ++i) {
    a[a.Allocate()] = i;
    b[b.Allocate()] = i;
  }
  EXPECT_EQ(399999u, a[400000]);
  EXPECT_EQ(399999u, b[799999]);

  b.Clear();
  EXPECT_EQ(0u, b.size());
  EXPECT_EQ(0u, b.Allocate());
  EXPECT_EQ(0u, b[0]);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Address space limited to a little more than what the process holds:
// growth stops with std::bad_alloc, and the pool keeps its objects and
// can still be read and freed.
TEST(ObjectPoolTest, FailedGrowthThrowsAndKeepsThePool) {
  rlimit old_limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_AS, &old_limit));
  ObjectPool<BaseType> pool;
  SizeType size_at_failure = 0;
  {
    // The limit is set from the current address space, read from /proc.
    FILE *status = std::fopen("/proc/self/statm", "r");
    ASSERT_NE(nullptr, status);
    unsigned long pages = 0;
    ASSERT_EQ(1, std::fscanf(status, "%lu", &pages));
    std::fclose(status);
    rlimit limit = old_limit;
    limit.rlim_cur = pages * 4096 + (SizeType(64) << 20);
    ASSERT_EQ(0, setrlimit(RLIMIT_AS, &limit));
    try {
      for (;;) {
        const SizeType index = pool.Allocate();
        pool[index] = static_cast<BaseType>(index);
      }
    } catch (const std::bad_alloc &) {
      size_at_failure = pool.size();
    }
    ASSERT_EQ(0, setrlimit(RLIMIT_AS, &old_limit));
  }
  ASSERT_GT(size_at_failure, 0u);
  EXPECT_EQ(size_at_failure, pool.size());
  SizeType wrong = 0;
  for (SizeType i = 0; i < pool.size(); ++i) {
    wrong += pool[i] != i;
  }
  EXPECT_EQ(0u, wrong);
  EXPECT_EQ(size_at_failure, pool.Allocate());
}
#endif

TEST(BitPoolTest, NewBitsReadZeroAndSetBitsStaySet) {
  BitPool<> pool;
  const SizeType n = 3 * 8 * 1024 + 3;
  for (SizeType i = 0; i < n; ++i) {
    ASSERT_EQ(i, pool.Allocate());
    ASSERT_FALSE(pool.get(i)) << i;
    if (i % 3 == 0) {
      pool.set(i, true);
    }
  }
  EXPECT_EQ(n, pool.size());
  for (SizeType i = 0; i < n; ++i) {
    EXPECT_EQ(i % 3 == 0, pool.get(i)) << i;
  }
  // Words read the same bits, across the pool's blocks, and 0 past the end.
  for (SizeType w = 0; w <= n / 64; ++w) {
    for (SizeType bit = 0; bit < 64; ++bit) {
      const SizeType i = 64 * w + bit;
      ASSERT_EQ(i < n && pool.get(i), ((pool.word(w) >> bit) & 1) != 0) << i;
    }
  }
}

TEST(BitPoolTest, ClearAndSwap) {
  BitPool<> a;
  BitPool<> b;
  for (int i = 0; i < 20; ++i) {
    a.Allocate();
  }
  a.set(9, true);
  b.Allocate();

  a.Swap(&b);
  EXPECT_EQ(1u, a.size());
  EXPECT_FALSE(a.get(0));
  ASSERT_EQ(20u, b.size());
  EXPECT_TRUE(b.get(9));

  b.Clear();
  EXPECT_EQ(0u, b.size());
  EXPECT_EQ(0u, b.Allocate());
  EXPECT_FALSE(b.get(0));
}

}  // namespace
