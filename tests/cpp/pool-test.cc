// Block storage of the automaton builder: elements never move, new bits
// read 0, swapping exchanges whole contents, every block is freed once by
// whichever pool holds it last, and a failed growth frees its block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "bit-pool.h"
#include "object-pool.h"

namespace {

// Allocations not yet freed, and whether the next plain operator new (the
// one std::vector's allocator calls; new[] of a block is left alone) throws.
long live_allocations = 0;
bool fail_next_plain_new = false;

void *AllocateCounted(std::size_t size) {
  void *p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) {
    throw std::bad_alloc();
  }
  ++live_allocations;
  return p;
}

void FreeCounted(void *p) {
  if (p != nullptr) {
    --live_allocations;
    std::free(p);
  }
}

}  // namespace

// Kept out of line so that the compiler does not pair an inlined malloc
// with a free and warn about a mismatch.
[[gnu::noinline]] void *operator new(std::size_t size) {
  if (fail_next_plain_new) {
    fail_next_plain_new = false;
    throw std::bad_alloc();
  }
  return AllocateCounted(size);
}
[[gnu::noinline]] void *operator new[](std::size_t size) {
  return AllocateCounted(size);
}
[[gnu::noinline]] void operator delete(void *p) noexcept { FreeCounted(p); }
[[gnu::noinline]] void operator delete(void *p, std::size_t) noexcept {
  FreeCounted(p);
}
[[gnu::noinline]] void operator delete[](void *p) noexcept { FreeCounted(p); }
[[gnu::noinline]] void operator delete[](void *p, std::size_t) noexcept {
  FreeCounted(p);
}

namespace {

using zarvodic::BaseType;
using zarvodic::BitPool;
using zarvodic::ObjectPool;
using zarvodic::SizeType;

TEST(ObjectPoolTest, AllocateHandsOutConsecutiveIndicesThatNeverMove) {
  ObjectPool<BaseType> pool;
  std::vector<const BaseType *> addresses;
  for (SizeType i = 0; i < 3 * 1024 + 5; ++i) {
    ASSERT_EQ(i, pool.Allocate());
    pool[i] = static_cast<BaseType>(i * 7);
    addresses.push_back(&pool[i]);
  }
  EXPECT_EQ(3u * 1024 + 5, pool.size());
  for (SizeType i = 0; i < pool.size(); ++i) {
    EXPECT_EQ(addresses[i], &pool[i]) << i;
    EXPECT_EQ(i * 7, pool[i]) << i;
  }
}

TEST(ObjectPoolTest, ClearEmptiesAndSwapExchanges) {
  ObjectPool<BaseType> a;
  ObjectPool<BaseType> b;
  for (BaseType i = 0; i < 2000; ++i) {
    a[a.Allocate()] = i;
  }
  b[b.Allocate()] = 42;

  a.Swap(&b);
  ASSERT_EQ(1u, a.size());
  EXPECT_EQ(42u, a[0]);
  ASSERT_EQ(2000u, b.size());
  EXPECT_EQ(1999u, b[1999]);

  b.Clear();
  EXPECT_EQ(0u, b.size());
  EXPECT_EQ(0u, b.Allocate());
}

// Counts the objects alive, so a test sees which blocks were destroyed.
struct Counted {
  Counted() { ++alive; }
  ~Counted() { --alive; }
  Counted(const Counted &) = delete;
  Counted &operator=(const Counted &) = delete;
  static SizeType alive;
};
SizeType Counted::alive = 0;

TEST(ObjectPoolTest, EveryBlockIsDestroyedOnceByThePoolHoldingItLast) {
  const SizeType BLOCK = 8;
  {
    ObjectPool<Counted, BLOCK> a;
    for (SizeType i = 0; i < 40 * BLOCK + 1; ++i) {
      a.Allocate();
    }
    EXPECT_EQ(41 * BLOCK, Counted::alive);
    {
      ObjectPool<Counted, BLOCK> b;
      for (SizeType i = 0; i < 3 * BLOCK; ++i) {
        b.Allocate();
      }
      EXPECT_EQ(44 * BLOCK, Counted::alive);
      a.Swap(&b);
      EXPECT_EQ(3 * BLOCK, a.size());
      EXPECT_EQ(40 * BLOCK + 1, b.size());
      EXPECT_EQ(44 * BLOCK, Counted::alive);
    }
    // b took the 41 blocks with it.
    EXPECT_EQ(3 * BLOCK, Counted::alive);
    a.Clear();
    EXPECT_EQ(0u, Counted::alive);
    a.Allocate();
    EXPECT_EQ(BLOCK, Counted::alive);
  }
  EXPECT_EQ(0u, Counted::alive);
}

// Every time a new block needs a longer list of blocks, growing the list
// fails once. The block claimed just before must be freed, the pool left
// as it was, and the retry must hand out the same index.
TEST(ObjectPoolTest, FailedGrowthOfTheBlockListFreesTheNewBlock) {
  const SizeType BLOCK = 4;
  const SizeType COUNT = 100 * BLOCK;
  const long live_before = live_allocations;
  SizeType failures = 0;
  SizeType wrong_indices = 0;
  SizeType wrong_values = 0;
  {
    ObjectPool<BaseType, BLOCK> pool;
    for (SizeType i = 0; i < COUNT; ++i) {
      fail_next_plain_new = i % BLOCK == 0;
      SizeType index = 0;
      try {
        index = pool.Allocate();
      } catch (const std::bad_alloc &) {
        ++failures;
        wrong_indices += pool.size() != i;
        index = pool.Allocate();
      }
      fail_next_plain_new = false;
      wrong_indices += index != i;
      pool[index] = static_cast<BaseType>(i);
    }
    for (SizeType i = 0; i < COUNT; ++i) {
      wrong_values += pool[i] != i;
    }
  }
  // The list of 100 blocks grew several times, each time failing once.
  EXPECT_GE(failures, 5u);
  EXPECT_EQ(0u, wrong_indices);
  EXPECT_EQ(0u, wrong_values);
  EXPECT_EQ(live_before, live_allocations);
}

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
