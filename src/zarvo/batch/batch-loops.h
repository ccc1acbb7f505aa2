#ifndef ZARVO_BATCH_BATCH_LOOPS_H
#define ZARVO_BATCH_BATCH_LOOPS_H

// What every batch query shares: reading the keys (a Python list or
// iterable in blocks with the interpreter lock held, an Arrow column in
// place with the lock released), the signal checks between blocks, and
// starting over when a signal handler reloaded the object, so that all
// answers come from one set of contents. Each query brings only its walk
// and its answers.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "batch/arrow-strings.h"
#include "classes/zarvo/zarvo-object.h"
#include "runtime/lock-release.h"
#include "runtime/native-errors.h"
#include "runtime/type-checks.h"
#include "runtime/unlocked-readers.h"
#include "runtime/walk-watch.h"

namespace zarvo_module {
namespace batch {

// Keys prepared between two signal checks of Python input.
constexpr Py_ssize_t kBlock = 1024;
// Keys of an Arrow column walked in one release of the lock.
constexpr std::int64_t kArrowBlock = std::int64_t{1} << 16;
// Items of a Python input read ahead of the one prepared.
constexpr Py_ssize_t kItemsAhead = 12;
// Walks in flight; see benchmarks/batch_rows.py for the profile behind it.
constexpr std::size_t kLanes = 16;

// The keys of a Python input: the list or tuple given, or a list of what
// an iterable yields (its Python code has then all run before the batch
// begins). Items are read by index at each block, since a signal handler
// between blocks may change the list.
class PythonKeys {
 public:
  bool Collect(PyObject *keys) {
    if (PyList_CheckExact(keys) || PyTuple_CheckExact(keys)) {
      keys_ = Ref::Borrow(keys);
    } else {
      keys_ = Ref(PySequence_List(keys));
    }
    return static_cast<bool>(keys_);
  }
  Py_ssize_t size() const {
    return PyList_Check(keys_.get()) ? PyList_GET_SIZE(keys_.get())
                                     : PyTuple_GET_SIZE(keys_.get());
  }
  PyObject *operator[](Py_ssize_t i) const {
    return PyList_Check(keys_.get()) ? PyList_GET_ITEM(keys_.get(), i)
                                     : PyTuple_GET_ITEM(keys_.get(), i);
  }

 private:
  Ref keys_;
};

// The UTF-8 form of a str item, in place; null with an error set.
inline const char *Utf8OfItem(PyObject *item, Py_ssize_t *size) {
  if (IsCompactAscii(item)) {
    *size = PyUnicode_GET_LENGTH(item);
    return static_cast<const char *>(PyUnicode_DATA(item));
  }
  return PyUnicode_AsUTF8AndSize(item, size);
}

// One block of keys: the bytes of each, or a note that the key is not
// walked (answered apart, or null).
struct Block {
  const char *data[kBlock];
  zarvodic::SizeType length[kBlock];
  bool walk[kBlock];

  bool operator()(std::size_t i, const char **key_data,
                  zarvodic::SizeType *key_length) const {
    if (!walk[i]) {
      return false;
    }
    *key_data = data[i];
    *key_length = length[i];
    return true;
  }

  // Puts the bytes of a str item at k, to be walked; false with an error
  // set when it cannot be encoded.
  bool PutStr(std::size_t k, PyObject *item) {
    Py_ssize_t size;
    data[k] = Utf8OfItem(item, &size);
    walk[k] = data[k] != nullptr;
    length[k] = walk[k] ? static_cast<zarvodic::SizeType>(size) : 0;
    return walk[k];
  }
};

// Between two blocks of a batch: runs the signal handlers and tells
// whether one of them reloaded the object (RESTART) or raised, or the
// batch restarted too often (FAILED, with the error set).
inline WalkCheck BetweenBlocks(WalkWatch *watch) {
  if (PyErr_CheckSignals() < 0) {
    return WalkCheck::FAILED;
  }
  return watch->AfterPythonCode();
}

// Runs body(begin, end) over blocks of [0, count()) with signal checks
// between them; false with an error set. A block beginning at 0 again
// tells body that the object was reloaded and the batch starts over.
template <typename Count, typename Body>
bool OverBlocks(ZarvoObject *self, Count &&count, Py_ssize_t block,
                Body &&body) {
  WalkWatch watch(self);
  Py_ssize_t begin = 0;
  while (begin < count()) {
    const Py_ssize_t end = std::min(begin + block, count());
    if (!body(begin, end)) {
      return false;
    }
    begin = end;
    const WalkCheck check = BetweenBlocks(&watch);
    if (check == WalkCheck::FAILED) {
      return false;
    }
    if (check == WalkCheck::RESTART) {
      begin = 0;
    }
  }
  return true;
}

// Runs native code on the object's structures with the lock released,
// registered as an unlocked read so that a reload waits for it. What the
// code throws becomes a Python exception once the lock is back; false
// then.
template <typename Body>
bool RunUnlocked(ZarvoObject *self, Body &&body) {
  bool out_of_memory = false;
  {
    UnlockedRead read(self);
    LockRelease release;
    try {
      body();
    } catch (const std::exception &) {
      out_of_memory = true;
    }
  }
  if (out_of_memory) {
    PyErr_NoMemory();
  }
  return !out_of_memory;
}

// The key source of a column's keys [begin, ...), indexed from 0.
struct ColumnKeys {
  const StringColumn &column;
  std::int64_t begin;
  bool operator()(std::size_t i, const char **data,
                  zarvodic::SizeType *length) const {
    return column.Key(begin + static_cast<std::int64_t>(i), data, length);
  }
};

// A batch over Python keys, in blocks read with the lock held. Query has
//   bool Restart()                      the batch begins (again);
//   bool Grow(Py_ssize_t end)           room for the answers of [0, end);
//   bool Put(Py_ssize_t i, PyObject *item, Block *block, std::size_t k)
//                                       readies item i in slot k of the
//                                       block, or answers it apart;
//   bool Walk(const PythonKeys &items, Py_ssize_t begin, const Block &,
//             std::size_t count)        walks and answers the block;
//   PyObject *Answer()                  the answers once all are in;
// each false (or null) with an error set.
template <typename Query>
PyObject *AnswerPythonKeys(ZarvoObject *self, PyObject *keys, Query &query) {
  PythonKeys items;
  if (!items.Collect(keys)) {
    return nullptr;
  }
  std::unique_ptr<Block> block(new (std::nothrow) Block);
  if (!block) {
    return PyErr_NoMemory();
  }
  const bool ok = OverBlocks(
      self, [&] { return items.size(); }, kBlock,
      [&](Py_ssize_t begin, Py_ssize_t end) {
        if ((begin == 0 && !query.Restart()) || !query.Grow(end)) {
          return false;
        }
        for (Py_ssize_t i = begin; i < end; ++i) {
          const std::size_t k = static_cast<std::size_t>(i - begin);
          // A str's header and its first bytes, a few items ahead: the
          // items are scattered over the heap.
          if (i + kItemsAhead < end) {
            const char *ahead =
                reinterpret_cast<const char *>(items[i + kItemsAhead]);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
          }
          block->walk[k] = false;
          if (!query.Put(i, items[i], block.get(), k)) {
            return false;
          }
        }
        return query.Walk(items, begin, *block,
                          static_cast<std::size_t>(end - begin));
      });
  return ok ? query.Answer() : nullptr;
}

// A batch over an Arrow column, read in place in blocks with the lock
// released. Query has
//   bool Allocate(std::int64_t n)       room for n answers, lock held;
//   void Walk(const ColumnKeys &keys, std::size_t count)
//                                       walks keys [0, count) of the
//                                       source, native and unlocked,
//                                       allocating nothing;
//   PyObject *Answer()                  the answers once all are in;
// each false (or null) with an error set. A batch that starts over walks
// every key again over the answers of the last attempt.
template <typename Query>
PyObject *AnswerColumn(ZarvoObject *self, PyObject *keys, const char *method,
                       Query &query) {
  StringColumn column;
  if (!column.Import(keys, method) || !query.Allocate(column.size())) {
    return nullptr;
  }
  const bool ok = OverBlocks(
      self, [&] { return static_cast<Py_ssize_t>(column.size()); },
      static_cast<Py_ssize_t>(kArrowBlock),
      [&](Py_ssize_t begin, Py_ssize_t end) {
        UnlockedRead read(self);
        LockRelease release;
        query.Walk(ColumnKeys{column, static_cast<std::int64_t>(begin)},
                   static_cast<std::size_t>(end - begin));
        return true;
      });
  return ok ? query.Answer() : nullptr;
}

}  // namespace batch
}  // namespace zarvo_module

#endif  // ZARVO_BATCH_BATCH_LOOPS_H
