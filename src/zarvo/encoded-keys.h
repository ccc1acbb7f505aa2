#ifndef ZARVO_ENCODED_KEYS_H
#define ZARVO_ENCODED_KEYS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "py-ref.h"

namespace zarvo_module {

// The UTF-8 forms of a constructor's keys, copied into one arena and
// sorted natively: the order the interpreter's sort gives their bytes
// objects, without a bytes object per key nor a rich comparison per step.
class EncodedKeys {
 public:
  // Reads every item of iterable. Returns 1 when every item was a str or
  // an exact bytes object: their UTF-8 forms are then held here, in input
  // order. Returns 0 as soon as an item of another kind comes: *list is
  // then, as the generic path builds it, the list of every item in input
  // order with each str replaced by its UTF-8 bytes. -1 with an error set
  // (a str that cannot be encoded, a failing iterator, no memory): the
  // error the generic path raises at the same item.
  int Collect(PyObject *iterable, Ref *list);

  // Bytewise order, a shorter key before its extensions.
  void Sort();

  std::size_t size() const { return entries_.size(); }
  const char *data(std::size_t i) const {
    return arena_.data() + entries_[i].offset;
  }
  std::size_t length(std::size_t i) const { return entries_[i].length; }

  // A new list of the keys as bytes objects, in the current order.
  PyObject *NewList() const;

 private:
  // A key with its first eight bytes read big-endian (zero-padded), so
  // that most comparisons need no look into the arena.
  struct Entry {
    std::uint64_t head;
    std::size_t offset;
    std::size_t length;
  };

  bool Append(const char *data, std::size_t length);
  bool AppendItem(PyObject *item);
  bool Precedes(const Entry &a, const Entry &b) const;

  std::vector<char> arena_;
  std::vector<Entry> entries_;
};

}  // namespace zarvo_module

#endif  // ZARVO_ENCODED_KEYS_H
