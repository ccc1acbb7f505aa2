#ifndef ZARVO_CLASSES_ZARVO_ZARVO_ENCODED_KEYS_H
#define ZARVO_CLASSES_ZARVO_ZARVO_ENCODED_KEYS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base-types.h"

#include "runtime/py-ref.h"

namespace zarvo_module {

// The UTF-8 forms of a constructor's keys, sorted natively: the order the
// interpreter's sort gives the encoded input, without a rich comparison
// per step. Keys are not copied: each points into the object it came from
// (an ASCII str, a bytes object, or the UTF-8 bytes of another str), which
// is held here until Clear, so that the keys stay put while the lock is
// released.
//
// Input is either keys alone (str and exact bytes, mixed at will), or
// pairs (exact 2-tuples of an exact str or, throughout, an exact bytes key
// and an exact int from 0 to 2^31 - 1), which sort by key, then value.
class EncodedKeys {
 public:
  EncodedKeys() = default;
  // Needs the interpreter lock: drops the objects held.
  ~EncodedKeys();
  EncodedKeys(const EncodedKeys &) = delete;
  EncodedKeys &operator=(const EncodedKeys &) = delete;

  // Reads every item of iterable. Returns 1 when the input is of one of
  // the two forms above: its keys and values are then held here, in input
  // order. Returns 0 as soon as an item falls outside them: *list is then
  // what the generic path sorts, the list of every item in input order
  // with each str item replaced by its UTF-8 bytes. -1 with an error set
  // (a failing iterator, no memory, a str item that cannot be encoded),
  // the error the generic path raises at the same item.
  int Collect(PyObject *iterable, Ref *list);

  // Bytewise order, a shorter key before its extensions; equal keys by
  // value, then in input order. Touches no Python object, so it may run
  // without the interpreter lock; large inputs are sorted on up to
  // MAX_SORT_THREADS threads, no more than the process has cores.
  void Sort();
  enum { MAX_SORT_THREADS = 4, MIN_SLICE = 1 << 16 };

  std::size_t size() const { return entries_.size(); }
  const char *data(std::size_t i) const { return entries_[i].data; }
  std::size_t length(std::size_t i) const { return entries_[i].length; }
  zarvodic::ValueType value(std::size_t i) const { return entries_[i].value; }
  // Copies the bytes of keys begin to end, back to back, into *bytes.
  // Sorted, the keys are read in an order that has nothing to do with
  // where their objects lie: copied by a loop that does nothing else,
  // their misses overlap, where a builder reading one key at a time
  // waits for each.
  void CopyKeys(std::size_t begin, std::size_t end,
                std::vector<char> *bytes) const;
  // The bytes of every key, one more for each.
  std::size_t total_bytes() const {
    std::size_t bytes = entries_.size();
    for (const Entry &entry : entries_) {
      bytes += entry.length;
    }
    return bytes;
  }

  // Gives the memory of the entries before end back to the system where
  // it can (whole pages); they must not be read again. No lock needed.
  void Release(std::size_t end);
  enum { RELEASE_STEP = 1 << 16 };

  // Frees the keys and values, which no longer count after this (with
  // the interpreter lock held).
  void Clear();

  // A new list of the input in the current order: the pairs given, or the
  // keys as bytes objects.
  PyObject *NewList() const;

 private:
  // A key with its first eight bytes read big-endian (zero-padded), so
  // that most comparisons need no look into the arena.
  struct Entry {
    std::uint64_t head;
    const char *data;
    std::uint32_t length;
    zarvodic::ValueType value;
    std::uint32_t position;
  };
  // Longer keys, or more of them, take the generic path.
  static constexpr std::size_t MAX_LENGTH = 0xFFFFFFFFu;
  static constexpr std::size_t MAX_KEYS = 0xFFFFFFFFu;

  // Takes owner, which keeps data alive.
  bool Append(Ref owner, const char *data, std::size_t length,
              zarvodic::ValueType value);
  // 1 when taken, 0 when left to the generic path, -1 on error.
  int AppendKey(PyObject *key, zarvodic::ValueType value);
  int AppendPair(PyObject *item);
  PyObject *NewKeyList() const;
  // Moves the entries into up to slices ranges of heads, in order; the
  // bounds of the ranges.
  std::vector<std::size_t> PartitionByHead(std::size_t slices);
  enum { SAMPLES_PER_SLICE = 256 };
  // Sorts entries that share their first 8 * depth bytes, all that long
  // at least, with heads holding their next eight bytes: by the heads,
  // then each run of equal heads a level deeper, so that a key's bytes
  // are read once a level instead of at every comparison.
  static void SortRun(Entry *begin, Entry *end, std::size_t depth);

  std::vector<Entry> entries_;
  // The bytes at the start of entries_ given back by Release.
  std::size_t released_bytes_ = 0;
  // The objects the keys point into, in input order.
  std::vector<PyObject *> owners_;
  // The pairs as given, when the input is pairs.
  Ref pairs_;
  // The type of the pairs' keys: all str or all bytes.
  PyTypeObject *pair_key_type_ = nullptr;
};

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_ZARVO_ZARVO_ENCODED_KEYS_H
