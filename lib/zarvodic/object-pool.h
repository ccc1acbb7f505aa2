#ifndef ZARVODIC_OBJECT_POOL_H
#define ZARVODIC_OBJECT_POOL_H

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "base-types.h"

// Growth is rare; kept out of line, it leaves Allocate small enough to be
// inlined wherever it is called.
#if defined(__GNUC__) || defined(__clang__)
#define ZARVODIC_POOL_GROWTH __attribute__((cold, noinline))
#else
#define ZARVODIC_POOL_GROWTH
#endif

namespace zarvodic {

// A growable array of trivially copyable objects, for the builders'
// pools, which are read at random far more often than they grow. The
// objects lie in one block, so an element costs one load where a list of
// blocks would cost two dependent ones. Indices stay valid as the pool
// grows; references and pointers do not. BLOCK_SIZE objects are claimed
// at first, and the room doubles from there.
//
// On Linux a large pool is a mapping of its own, grown with mremap, which
// moves pages instead of copying them, so growing never holds two copies
// and claimed room is only address space until it is written. Elsewhere,
// and below that size, it grows with realloc.
template <typename OBJECT_TYPE, SizeType BLOCK_SIZE = 1 << 10>
class ObjectPool {
  static_assert(std::is_trivially_copyable<OBJECT_TYPE>::value,
                "elements move by their bytes");

 public:
  typedef OBJECT_TYPE ObjectType;

  ObjectPool()
      : objects_(nullptr), size_(0), capacity_(0), bytes_(0), mapped_(false) {}
  ~ObjectPool() { Release(); }

  ObjectPool(const ObjectPool &) = delete;
  ObjectPool &operator=(const ObjectPool &) = delete;

  const ObjectType &operator[](SizeType index) const {
    return objects_[index];
  }
  ObjectType &operator[](SizeType index) { return objects_[index]; }

  SizeType size() const { return size_; }

  // Returns the index of a new, value-initialised object. A failed growth
  // throws std::bad_alloc and leaves the pool as it was.
  SizeType Allocate() {
    if (size_ == capacity_) {
      Grow();
    }
    new (&objects_[size_]) ObjectType();
    return size_++;
  }

  void Clear() {
    Release();
    objects_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    bytes_ = 0;
    mapped_ = false;
  }

  void Swap(ObjectPool *pool) {
    std::swap(objects_, pool->objects_);
    std::swap(size_, pool->size_);
    std::swap(capacity_, pool->capacity_);
    std::swap(bytes_, pool->bytes_);
    std::swap(mapped_, pool->mapped_);
  }

 private:
  static_assert(BLOCK_SIZE > 0, "the first growth claims room");
  enum : SizeType { MAPPED_BYTES = SizeType(1) << 20 };

  ObjectType *objects_;
  SizeType size_;
  SizeType capacity_;
  // The length of the block or mapping objects_ points to.
  SizeType bytes_;
  // Whether objects_ is a mapping rather than a malloc block.
  bool mapped_;

  ZARVODIC_POOL_GROWTH void Grow() {
    const SizeType old_bytes = bytes_;
    const SizeType new_bytes =
        old_bytes != 0 ? old_bytes * 2 : BLOCK_SIZE * sizeof(ObjectType);
    void *grown = nullptr;
#if defined(__linux__)
    if (new_bytes >= MAPPED_BYTES) {
      grown = GrowMapped(old_bytes, new_bytes);
    }
#endif
    if (grown == nullptr) {
      grown = std::realloc(objects_, new_bytes);
      if (grown == nullptr) {
        throw std::bad_alloc();
      }
    }
    objects_ = static_cast<ObjectType *>(grown);
    capacity_ = new_bytes / sizeof(ObjectType);
    bytes_ = new_bytes;
  }

#if defined(__linux__)
  // The pool's objects in a mapping of new_bytes; the malloc block they
  // were in is freed once they are copied out of it.
  void *GrowMapped(SizeType old_bytes, SizeType new_bytes) {
    void *grown = nullptr;
    if (mapped_) {
      grown = mremap(objects_, old_bytes, new_bytes, MREMAP_MAYMOVE);
    } else {
      grown = mmap(nullptr, new_bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (grown != MAP_FAILED && objects_ != nullptr) {
        std::memcpy(grown, static_cast<void *>(objects_),
                    size_ * sizeof(ObjectType));
        std::free(objects_);
      }
    }
    if (grown == MAP_FAILED) {
      throw std::bad_alloc();
    }
    mapped_ = true;
    return grown;
  }
#endif

  void Release() {
    if (objects_ == nullptr) {
      return;
    }
#if defined(__linux__)
    if (mapped_) {
      munmap(static_cast<void *>(objects_), bytes_);
      return;
    }
#endif
    std::free(objects_);
  }
};

}  // namespace zarvodic

#endif  // ZARVODIC_OBJECT_POOL_H
