#ifndef ZARVODIC_ZARVO_STATE_TABLE_H
#define ZARVODIC_ZARVO_STATE_TABLE_H

#include <cstdint>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "base-types.h"

namespace zarvodic {

// The automaton builder's table of fixed states, each held as the index
// of its first transition and found by the state's hash. The table is far
// larger than the caches, so it is laid out for one cache line a lookup:
// a bucket is a line holding up to 12 states, each with a tag of 8 hash
// bits, so that a state's transitions are compared only when its tag
// agrees. States that find their bucket full go on to the next one, and
// the full bucket remembers it; a lookup stops at the first bucket that
// never overflowed. The bucket of a hash is its high bits scaled to the
// number of buckets, so the table can grow by any factor.
//
// Which bucket holds a state never shows in the automaton: a state is
// found whatever its slot, and there is at most one state of each content.
class ZarvoStateTable {
 public:
  enum { SLOTS_PER_BUCKET = 12 };

  ZarvoStateTable()
      : buckets_(nullptr), num_of_buckets_(0), mapped_bytes_(0) {}
  ~ZarvoStateTable() { Clear(); }

  ZarvoStateTable(const ZarvoStateTable &) = delete;
  ZarvoStateTable &operator=(const ZarvoStateTable &) = delete;

  bool empty() const { return num_of_buckets_ == 0; }
  SizeType num_of_buckets() const { return num_of_buckets_; }
  SizeType num_of_slots() const { return num_of_buckets_ * SLOTS_PER_BUCKET; }

  // Drops every state and makes room for num_of_buckets buckets (at least
  // one). The old buckets are freed before the new ones are claimed.
  void Reset(SizeType num_of_buckets) {
    Clear();
    if (num_of_buckets == 0) {
      num_of_buckets = 1;
    }
    Allocate(num_of_buckets);
    num_of_buckets_ = num_of_buckets;
  }

  void Clear() {
    if (buckets_ == nullptr) {
      return;
    }
#if defined(__linux__)
    if (mapped_bytes_ != 0) {
      munmap(static_cast<void *>(buckets_), mapped_bytes_);
    } else {
      delete[] buckets_;
    }
#else
    delete[] buckets_;
#endif
    buckets_ = nullptr;
    num_of_buckets_ = 0;
    mapped_bytes_ = 0;
  }

  // Starts loading the bucket of hash, for a lookup or insertion soon.
  void Prefetch(BaseType hash) const {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(&buckets_[BucketOf(hash)], 1);
#else
    (void)hash;
#endif
  }

  // The state of this hash for which is_equal(state) holds, or 0.
  template <typename IS_EQUAL>
  BaseType Find(BaseType hash, IS_EQUAL is_equal) const {
    const UCharType tag = TagOf(hash);
    SizeType b = BucketOf(hash);
    for (;;) {
      const Bucket &bucket = buckets_[b];
      for (unsigned i = 0; i < bucket.size; ++i) {
        if (bucket.tags[i] == tag && is_equal(bucket.ids[i])) {
          return bucket.ids[i];
        }
      }
      if (!bucket.overflowed) {
        return 0;
      }
      if (++b == num_of_buckets_) {
        b = 0;
      }
    }
  }

  // Adds a state that is not in the table. The caller keeps the table
  // below full.
  void Insert(BaseType hash, BaseType id) {
    SizeType b = BucketOf(hash);
    while (buckets_[b].size == SLOTS_PER_BUCKET) {
      buckets_[b].overflowed = 1;
      if (++b == num_of_buckets_) {
        b = 0;
      }
    }
    Bucket &bucket = buckets_[b];
    bucket.ids[bucket.size] = id;
    bucket.tags[bucket.size] = TagOf(hash);
    ++bucket.size;
  }

 private:
  struct alignas(64) Bucket {
    BaseType ids[SLOTS_PER_BUCKET];
    UCharType tags[SLOTS_PER_BUCKET];
    UCharType size;
    UCharType overflowed;
    UCharType unused[2];
  };
  static_assert(sizeof(Bucket) == 64, "a bucket is one cache line");

  Bucket *buckets_;
  SizeType num_of_buckets_;
  // The length of the mapping buckets_ is, or 0 when it came from new.
  SizeType mapped_bytes_;

  SizeType BucketOf(BaseType hash) const {
    return static_cast<SizeType>(
        (static_cast<std::uint64_t>(hash) * num_of_buckets_) >> 32);
  }
  static UCharType TagOf(BaseType hash) {
    return static_cast<UCharType>(hash & 0xFF);
  }

  // Zeroed buckets. A large table is mapped on its own, aligned to 2 MiB
  // and marked for huge pages where the system has them: every lookup
  // lands on a random line, and with small pages most of them would miss
  // the TLB as well as the caches.
  void Allocate(SizeType num_of_buckets) {
    const SizeType bytes = num_of_buckets * sizeof(Bucket);
#if defined(__linux__)
    const SizeType huge = SizeType(1) << 21;
    if (bytes >= 2 * huge) {
      const SizeType length = (bytes + huge - 1) & ~(huge - 1);
      void *mapped = mmap(nullptr, length + huge, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
      }
      const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
      const std::uintptr_t aligned = (start + huge - 1) & ~(huge - 1);
      if (aligned != start) {
        munmap(mapped, aligned - start);
      }
      if (aligned + length != start + length + huge) {
        munmap(reinterpret_cast<void *>(aligned + length),
               start + huge - aligned);
      }
#if defined(MADV_HUGEPAGE)
      madvise(reinterpret_cast<void *>(aligned), length, MADV_HUGEPAGE);
#endif
      buckets_ = reinterpret_cast<Bucket *>(aligned);
      mapped_bytes_ = length;
      return;
    }
#endif
    buckets_ = new Bucket[num_of_buckets]();
    mapped_bytes_ = 0;
  }
};

}  // namespace zarvodic

#endif  // ZARVODIC_ZARVO_STATE_TABLE_H
