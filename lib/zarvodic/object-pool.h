#ifndef ZARVODIC_OBJECT_POOL_H
#define ZARVODIC_OBJECT_POOL_H

#include <vector>

#include "base-types.h"

namespace zarvodic {

// A growable array of blocks; an element never moves once allocated, so
// indices and references stay valid while the pool grows.
template <typename OBJECT_TYPE, SizeType BLOCK_SIZE = 1 << 10>
class ObjectPool {
 public:
  typedef OBJECT_TYPE ObjectType;

  ObjectPool() : blocks_(), size_(0) {}
  ~ObjectPool() { Clear(); }

  ObjectPool(const ObjectPool &) = delete;
  ObjectPool &operator=(const ObjectPool &) = delete;

  const ObjectType &operator[](SizeType index) const {
    return blocks_[index / BLOCK_SIZE][index % BLOCK_SIZE];
  }
  ObjectType &operator[](SizeType index) {
    return blocks_[index / BLOCK_SIZE][index % BLOCK_SIZE];
  }

  SizeType size() const { return size_; }

  // Returns the index of a new object, adding a block when the last is full.
  SizeType Allocate() {
    if (size_ == BLOCK_SIZE * blocks_.size()) {
      blocks_.push_back(new ObjectType[BLOCK_SIZE]);
    }
    return size_++;
  }

  void Clear() {
    for (SizeType i = 0; i < blocks_.size(); ++i) {
      delete[] blocks_[i];
    }
    std::vector<ObjectType *>().swap(blocks_);
    size_ = 0;
  }

  void Swap(ObjectPool *pool) {
    blocks_.swap(pool->blocks_);
    SizeType temp = size_;
    size_ = pool->size_;
    pool->size_ = temp;
  }

 private:
  std::vector<ObjectType *> blocks_;
  SizeType size_;
};

}  // namespace zarvodic

#endif  // ZARVODIC_OBJECT_POOL_H
