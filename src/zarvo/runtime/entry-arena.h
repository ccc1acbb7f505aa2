#ifndef ZARVO_RUNTIME_ENTRY_ARENA_H
#define ZARVO_RUNTIME_ENTRY_ARENA_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace zarvo_module {

// What a native walk found, gathered before any Python object is made of
// it: entries of bytes with a 32-bit tag each (a key's value, where its
// payload begins), in the order added. Gathering allocates nothing the
// collector tracks, so no collection, and no finalizer that might reload
// the object, runs in the middle of a walk.
//
// Entries lie one after the other in blocks: the first inside the arena,
// so that a walk with few results allocates nothing, then blocks growing
// up to kMaxBlock. A full block is never moved, so gathering copies every
// byte once.
class EntryArena {
 public:
  EntryArena() : count_(0), free_(first_), end_(first_ + kFirstBlock) {}

  EntryArena(const EntryArena &) = delete;
  EntryArena &operator=(const EntryArena &) = delete;

  std::size_t size() const { return count_; }

  // Forgets every entry.
  void Clear() {
    blocks_.clear();
    count_ = 0;
    free_ = first_;
    end_ = first_ + kFirstBlock;
  }

  // Adds an entry of fewer than 2^32 bytes: every entry is (a part of) a
  // path of the dictionary, which is no longer than the units a 32-bit
  // count numbers. May throw std::bad_alloc, leaving the arena as it was.
  void Add(const char *bytes, std::size_t length, std::uint32_t tag) {
    const std::size_t needed = kHeader + length;
    if (static_cast<std::size_t>(end_ - free_) < needed) {
      Grow(needed);
    }
    // Through a local: the stores below may alias the arena's own fields.
    char *at = free_;
    const std::uint64_t header =
        static_cast<std::uint64_t>(length) << 32 | tag;
    std::memcpy(at, &header, kHeader);
    Copy(at + kHeader, bytes, length);
    free_ = at + needed;
    ++count_;
  }

  // Reads the entries in the order they were added.
  class Reader {
   public:
    explicit Reader(const EntryArena &arena)
        : arena_(arena), block_(0), at_(arena.first_),
          end_(arena.blocks_.empty() ? arena.free_ : arena.first_used_),
          data_(nullptr), length_(0), tag_(0) {}

    // Moves to the next entry; false after the last.
    bool Next() {
      while (at_ == end_) {
        if (block_ >= arena_.blocks_.size()) {
          return false;
        }
        const Block &block = arena_.blocks_[block_++];
        at_ = block.data.get();
        end_ =
            block_ < arena_.blocks_.size() ? at_ + block.used : arena_.free_;
      }
      std::uint64_t header;
      std::memcpy(&header, at_, kHeader);
      length_ = static_cast<std::size_t>(header >> 32);
      tag_ = static_cast<std::uint32_t>(header);
      data_ = at_ + kHeader;
      at_ = data_ + length_;
      return true;
    }

    const char *data() const { return data_; }
    std::size_t length() const { return length_; }
    std::uint32_t tag() const { return tag_; }

   private:
    const EntryArena &arena_;
    std::size_t block_;
    const char *at_;
    const char *end_;
    const char *data_;
    std::size_t length_;
    std::uint32_t tag_;
  };

 private:
  // The length and the tag.
  static constexpr std::size_t kHeader = sizeof(std::uint64_t);
  static constexpr std::size_t kFirstBlock = 2048;
  static constexpr std::size_t kMaxBlock = std::size_t{1} << 20;

  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t capacity;
    std::size_t used;  // up to date once the next block is begun
  };

  char first_[kFirstBlock];
  const char *first_used_ = first_;
  std::vector<Block> blocks_;
  std::size_t count_;
  char *free_;
  char *end_;

  // Most keys are short: they are copied in two overlapping words, which
  // read and write only the key's bytes, instead of by a call.
  static void Copy(char *to, const char *from, std::size_t length) {
    if (length >= 8 && length <= 16) {
      std::uint64_t head;
      std::uint64_t tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + length - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + length - 8, &tail, 8);
    } else if (length >= 4 && length < 8) {
      std::uint32_t head;
      std::uint32_t tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + length - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + length - 4, &tail, 4);
    } else if (length < 4) {
      for (std::size_t i = 0; i < length; ++i) {
        to[i] = from[i];
      }
    } else {
      std::memcpy(to, from, length);
    }
  }

  void Grow(std::size_t needed) {
    const std::size_t last =
        blocks_.empty() ? kFirstBlock : blocks_.back().capacity;
    const std::size_t capacity =
        std::max(needed, std::min(kMaxBlock, 2 * last));
    blocks_.reserve(blocks_.size() + 1);
    Block block{std::unique_ptr<char[]>(new char[capacity]), capacity, 0};
    if (blocks_.empty()) {
      first_used_ = free_;
    } else {
      blocks_.back().used =
          static_cast<std::size_t>(free_ - blocks_.back().data.get());
    }
    free_ = block.data.get();
    end_ = free_ + capacity;
    blocks_.push_back(std::move(block));
  }
};

}  // namespace zarvo_module

#endif  // ZARVO_RUNTIME_ENTRY_ARENA_H
