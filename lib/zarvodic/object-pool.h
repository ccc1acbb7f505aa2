#ifndef ZARVODIC_OBJECT_POOL_H
#define ZARVODIC_OBJECT_POOL_H

#include <memory>
#include <utility>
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
  // The new block is owned before the list of blocks grows, so a throwing
  // push_back frees it and leaves the pool as it was.
  SizeType Allocate() {
    if (size_ == BLOCK_SIZE * blocks_.size()) {
      std::unique_ptr<ObjectType[]> block(new ObjectType[BLOCK_SIZE]);
      blocks_.push_back(std::move(block));
    }
    return size_++;
  }

  void Clear() {
    std::vector<std::unique_ptr<ObjectType[]> >().swap(blocks_);
    size_ = 0;
  }

  void Swap(ObjectPool *pool) {
    blocks_.swap(pool->blocks_);
    std::swap(size_, pool->size_);
  }

 private:
  std::vector<std::unique_ptr<ObjectType[]> > blocks_;
  SizeType size_;
};

}  // namespace zarvodic

#endif  // ZARVODIC_OBJECT_POOL_H
