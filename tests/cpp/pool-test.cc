// Block storage of the automaton builder: elements never move, new bits
// read 0, swapping exchanges whole contents.
#include <gtest/gtest.h>

#include <vector>

#include "bit-pool.h"
#include "object-pool.h"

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
