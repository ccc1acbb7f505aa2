// Batch queries: many keys walked together through the dictionary
// (zarvodic::BatchWalker), so that the memory latency of one key overlaps
// the others'. Python input is read in blocks with the interpreter lock
// held; an Arrow column is read in place, with the lock released for each
// block of walks. Between blocks the signal handlers run; when one
// reloaded the object, the batch starts over in the new contents (and
// gives up after WalkWatch's limit), so that all answers come from one
// set of contents.

#include "batch/batch-queries.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "batch-walker.h"

#include "batch/arrow-column.h"
#include "batch/arrow-strings.h"
#include "classes/int/int-class.h"
#include "classes/int/int-completion-class.h"
#include "classes/payload/bytes-class.h"
#include "classes/payload/record-class.h"
#include "runtime/argument-binding.h"
#include "runtime/lock-release.h"
#include "runtime/native-errors.h"
#include "runtime/type-checks.h"
#include "runtime/unlocked-readers.h"
#include "runtime/walk-watch.h"

namespace zarvo_module {
namespace {

// Keys prepared between two signal checks of Python input.
constexpr Py_ssize_t kBlock = 1024;
// Keys of an Arrow column walked in one release of the lock.
constexpr std::int64_t kArrowBlock = std::int64_t{1} << 16;
// Walks in flight; see benchmarks/batch_rows.py for the profile behind it.
constexpr std::size_t kLanes = 16;

bool IsPayloadClass(ZarvoObject *self) {
  return OperationsOf(self).b_has_key == BytesBHasKey;
}

// Membership of a key that reached its last node: what has_key decides
// after its walk. Payload keys must lead on to a payload; a payload key
// never holds a zero byte.
struct MembershipRule {
  ZarvoObject *self;
  bool payload;

  bool Excludes(const char *data, std::size_t length) const {
    return payload && std::memchr(data, '\0', length) != nullptr;
  }
  bool Holds(bool followed, zarvodic::BaseType index) const {
    if (!followed) {
      return false;
    }
    return payload ? BytesHasValue(self, index) : self->dct.has_value(index);
  }
};

// Walks keys [0, count) of a key source, setting out[i] to 1 or 0 for
// every key the source yields. Native.
template <typename Keys>
void WalkMembership(const MembershipRule &rule, std::size_t count, Keys &&keys,
                    unsigned char *out) {
  auto walked = [&](std::size_t i, const char **data,
                    zarvodic::SizeType *length) {
    if (!keys(i, data, length)) {
      return false;
    }
    if (rule.Excludes(*data, *length)) {
      out[i] = 0;
      return false;
    }
    return true;
  };
  struct Visitor {
    const MembershipRule &rule;
    unsigned char *out;
    bool OnNode(std::size_t, zarvodic::SizeType, zarvodic::BaseType) {
      return true;
    }
    void OnEnd(std::size_t i, bool followed, zarvodic::BaseType index) {
      out[i] = rule.Holds(followed, index) ? 1 : 0;
    }
  } visitor{rule, out};
  zarvodic::EndNodeWalker<kLanes>::Run(rule.self->dct, 0, count, walked,
                                       visitor);
}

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
const char *Utf8OfItem(PyObject *item, Py_ssize_t *size) {
  if (IsCompactAscii(item)) {
    *size = PyUnicode_GET_LENGTH(item);
    return static_cast<const char *>(PyUnicode_DATA(item));
  }
  return PyUnicode_AsUTF8AndSize(item, size);
}

// One block of Python keys: the bytes of each str item, or a note that
// the item was answered apart.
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

// A block of Python keys prepared and answered with the lock held: what
// the batch methods share. Puts each str item in the block; put_other(i,
// item) answers item i otherwise. False with an error set.
template <typename PutOther>
bool PrepareBlock(const PythonKeys &items, Py_ssize_t begin, Py_ssize_t end,
                  Block *block, PutOther &&put_other) {
  for (Py_ssize_t i = begin; i < end; ++i) {
    PyObject *item = items[i];
    const std::size_t k = static_cast<std::size_t>(i - begin);
    block->walk[k] = false;
    if (PyUnicode_Check(item) ? !block->PutStr(k, item)
                              : !put_other(i, item)) {
      return false;
    }
  }
  return true;
}

// Runs body(begin, end) over blocks of [0, count) with signal checks
// between them; false with an error set. *restarted tells body that the
// object was reloaded and the batch begins again.
template <typename Body>
bool OverBlocks(ZarvoObject *self, Py_ssize_t (*count)(void *), void *keys,
                Py_ssize_t block, Body &&body) {
  WalkWatch watch(self);
  Py_ssize_t begin = 0;
  while (begin < count(keys)) {
    const Py_ssize_t end = std::min(begin + block, count(keys));
    if (!body(begin, end)) {
      return false;
    }
    begin = end;
    if (PyErr_CheckSignals() < 0) {
      return false;
    }
    const WalkCheck check = watch.AfterPythonCode();
    if (check == WalkCheck::FAILED) {
      return false;
    }
    if (check == WalkCheck::RESTART) {
      begin = 0;
    }
  }
  return true;
}

Py_ssize_t PythonCount(void *keys) {
  return static_cast<PythonKeys *>(keys)->size();
}

Py_ssize_t ColumnCount(void *keys) {
  return static_cast<Py_ssize_t>(static_cast<StringColumn *>(keys)->size());
}

// Reads a column in blocks with the lock released, each walk registered
// as an unlocked read of the object so that a reload waits for it.
template <typename Body>
bool OverColumn(ZarvoObject *self, StringColumn *column, Body &&body) {
  return OverBlocks(self, ColumnCount, column, kArrowBlock,
                    [&](Py_ssize_t begin, Py_ssize_t end) {
                      UnlockedRead read(self);
                      LockRelease release;
                      body(static_cast<std::int64_t>(begin),
                           static_cast<std::int64_t>(end));
                      return true;
                    });
}

// The key source of the column's keys [begin, ...), indexed from 0.
struct ColumnKeys {
  const StringColumn &column;
  std::int64_t begin;
  bool operator()(std::size_t i, const char **data,
                  zarvodic::SizeType *length) const {
    return column.Key(begin + static_cast<std::int64_t>(i), data, length);
  }
};

PyObject *AnswerList(const std::vector<unsigned char> &answers) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(answers.size())));
  if (!list) {
    return nullptr;
  }
  for (std::size_t i = 0; i < answers.size(); ++i) {
    PyObject *answer = answers[i] ? Py_True : Py_False;
    Py_INCREF(answer);
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), answer);
  }
  return list.release();
}

// ---- contains_many

PyObject *ContainsManyOfColumn(ZarvoObject *self, PyObject *keys) {
  StringColumn column;
  if (!column.Import(keys, "contains_many")) {
    return nullptr;
  }
  auto values = std::make_shared<ColumnValues>();
  values->type = ColumnValues::BOOLEAN;
  values->length = column.size();
  if (!RunNative([&] {
        values->bytes.assign(static_cast<std::size_t>(column.size()), 0);
      })) {
    return nullptr;
  }
  const MembershipRule rule{self, IsPayloadClass(self)};
  if (!OverColumn(self, &column, [&](std::int64_t begin, std::int64_t end) {
        WalkMembership(rule, static_cast<std::size_t>(end - begin),
                       ColumnKeys{column, begin},
                       values->bytes.data() + begin);
      })) {
    return nullptr;
  }
  if (!values->PackBits()) {
    return PyErr_NoMemory();
  }
  return NewArrowColumn(std::move(values));
}

PyObject *ContainsManyMethod(PyObject *object, PyObject *keys) {
  ZarvoObject *self = AsZarvo(object);
  if (StringColumn::IsExporter(keys)) {
    return ContainsManyOfColumn(self, keys);
  }
  PythonKeys items;
  if (!items.Collect(keys)) {
    return nullptr;
  }
  const MembershipRule rule{self, IsPayloadClass(self)};
  std::vector<unsigned char> answers;
  std::unique_ptr<Block> block(new (std::nothrow) Block);
  if (!block) {
    return PyErr_NoMemory();
  }
  const bool ok = OverBlocks(
      self, PythonCount, &items, kBlock,
      [&](Py_ssize_t begin, Py_ssize_t end) {
        if (begin == 0) {
          answers.clear();
        }
        if (!RunNative(
                [&] { answers.resize(static_cast<std::size_t>(end)); })) {
          return false;
        }
        // What `in` does with a key that is not a str.
        auto put_other = [&](Py_ssize_t i, PyObject *item) {
          if (!CheckExactOrNone(item, &PyBytes_Type, "bytes")) {
            return false;
          }
          const int answer = OperationsOf(self).b_has_key(
              self, ByteKey::FromBytesOrNone(item), false);
          answers[static_cast<std::size_t>(i)] =
              static_cast<unsigned char>(answer);
          return answer >= 0;
        };
        if (!PrepareBlock(items, begin, end, block.get(), put_other)) {
          return false;
        }
        WalkMembership(rule, static_cast<std::size_t>(end - begin), *block,
                       answers.data() + begin);
        return true;
      });
  if (!ok) {
    return nullptr;
  }
  return AnswerList(answers);
}

// ---- get_many of the integer classes

// The value bytes of an integer key: Find reads it up to a zero byte.
struct IntKeyBytes {
  static void Cut(const char *data, zarvodic::SizeType *length) {
    const void *zero = std::memchr(data, '\0', *length);
    if (zero != nullptr) {
      *length = static_cast<zarvodic::SizeType>(
          static_cast<const char *>(zero) - data);
    }
  }
};

bool DefaultAsInt64(PyObject *default_value, std::int64_t *value) {
  if (default_value == Py_None) {
    return true;
  }
  if (!PyLong_Check(default_value)) {
    PyErr_Format(PyExc_TypeError,
                 "get_many: the default for an Arrow column is an int or "
                 "None, not %.200s",
                 Py_TYPE(default_value)->tp_name);
    return false;
  }
  *value = PyLong_AsLongLong(default_value);
  return !(*value == -1 && PyErr_Occurred());
}

PyObject *IntGetManyOfColumn(ZarvoObject *self, PyObject *keys,
                             PyObject *default_value) {
  std::int64_t fallback = 0;
  if (!DefaultAsInt64(default_value, &fallback)) {
    return nullptr;
  }
  StringColumn column;
  if (!column.Import(keys, "get_many")) {
    return nullptr;
  }
  const std::size_t n = static_cast<std::size_t>(column.size());
  std::vector<zarvodic::ValueType> found;
  auto values = std::make_shared<ColumnValues>();
  values->type = ColumnValues::INT64;
  values->length = column.size();
  if (!RunNative([&] {
        found.assign(n, -1);
        values->values.assign(n, 0);
      })) {
    return nullptr;
  }
  if (!OverColumn(self, &column, [&](std::int64_t begin, std::int64_t end) {
        const ColumnKeys source{column, begin};
        auto cut = [&](std::size_t i, const char **data,
                       zarvodic::SizeType *length) {
          if (!source(i, data, length)) {
            return false;
          }
          IntKeyBytes::Cut(*data, length);
          return true;
        };
        zarvodic::FindMany<kLanes>(self->dct,
                                   static_cast<std::size_t>(end - begin), cut,
                                   found.data() + begin);
      })) {
    return nullptr;
  }
  const bool null_default = default_value == Py_None;
  for (std::size_t i = 0; i < n; ++i) {
    if (found[i] != -1) {
      values->values[i] = found[i];
      continue;
    }
    if (!null_default) {
      values->values[i] = fallback;
      continue;
    }
    if (values->validity.empty() &&
        !RunNative([&] { values->validity.assign((n + 7) / 8, 0xFF); })) {
      return nullptr;
    }
    values->validity[i >> 3] &= static_cast<std::uint8_t>(~(1u << (i & 7)));
    ++values->null_count;
  }
  return NewArrowColumn(std::move(values));
}

PyObject *IntGetMany(ZarvoObject *self, const IntLookupOperations &lookups,
                     PyObject *keys, PyObject *default_value) {
  if (StringColumn::IsExporter(keys)) {
    return IntGetManyOfColumn(self, keys, default_value);
  }
  PythonKeys items;
  if (!items.Collect(keys)) {
    return nullptr;
  }
  std::vector<zarvodic::ValueType> found;
  std::unique_ptr<Block> block(new (std::nothrow) Block);
  if (!block) {
    return PyErr_NoMemory();
  }
  const bool ok =
      OverBlocks(self, PythonCount, &items, kBlock,
                 [&](Py_ssize_t begin, Py_ssize_t end) {
                   if (begin == 0) {
                     found.clear();
                   }
                   if (!RunNative([&] {
                         found.resize(static_cast<std::size_t>(end), -1);
                       })) {
                     return false;
                   }
                   // What get does with a key that is not a str; get_value
                   // cannot raise, it reports what it could not encode and
                   // answers 0.
                   auto put_other = [&](Py_ssize_t i, PyObject *item) {
                     if (PyUnicode_Check(item)) {
                       PyErr_Clear();
                       found[static_cast<std::size_t>(i)] =
                           lookups.get_value(self, item, false);
                       return true;
                     }
                     if (!CheckExactOrNone(item, &PyBytes_Type, "bytes")) {
                       return false;
                     }
                     found[static_cast<std::size_t>(i)] =
                         lookups.b_get_value(self, item, false);
                     return true;
                   };
                   for (Py_ssize_t i = begin; i < end; ++i) {
                     const std::size_t k = static_cast<std::size_t>(i - begin);
                     PyObject *item = items[i];
                     block->walk[k] = false;
                     if (PyUnicode_Check(item) && block->PutStr(k, item)) {
                       IntKeyBytes::Cut(block->data[k], &block->length[k]);
                     } else if (!put_other(i, item)) {
                       return false;
                     }
                   }
                   zarvodic::FindMany<kLanes>(
                       self->dct, static_cast<std::size_t>(end - begin),
                       *block, found.data() + begin);
                   return true;
                 });
  if (!ok) {
    return nullptr;
  }
  Ref list(PyList_New(static_cast<Py_ssize_t>(found.size())));
  if (!list) {
    return nullptr;
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    PyObject *answer;
    if (found[i] == -1) {
      answer = default_value;
      Py_INCREF(answer);
    } else if ((answer = PyLong_FromLong(found[i])) == nullptr) {
      return nullptr;
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), answer);
  }
  return list.release();
}

bool BindGetMany(PyObject *const *args, Py_ssize_t num_positional,
                 PyObject *kwnames, PyObject **keys,
                 PyObject **default_value) {
  static const char *const argument_names[] = {"keys", "default"};
  static const Signature signature = {"get_many", argument_names, 2, 1};
  PyObject *values[2];
  if (!BindArguments(signature, args, num_positional, kwnames, values)) {
    return false;
  }
  *keys = values[0];
  *default_value = values[1] != nullptr ? values[1] : Py_None;
  return true;
}

PyObject *IntGetManyMethod(PyObject *self, PyObject *const *args,
                           Py_ssize_t num_positional, PyObject *kwnames) {
  PyObject *keys;
  PyObject *default_value;
  if (!BindGetMany(args, num_positional, kwnames, &keys, &default_value)) {
    return nullptr;
  }
  ZarvoObject *object = AsZarvo(self);
  return IntGetMany(
      object,
      static_cast<const IntZarvoOperations &>(OperationsOf(object)).lookups,
      keys, default_value);
}

PyObject *IntCompletionGetManyMethod(PyObject *self, PyObject *const *args,
                                     Py_ssize_t num_positional,
                                     PyObject *kwnames) {
  PyObject *keys;
  PyObject *default_value;
  if (!BindGetMany(args, num_positional, kwnames, &keys, &default_value)) {
    return nullptr;
  }
  ZarvoObject *object = AsZarvo(self);
  return IntGetMany(
      object,
      static_cast<const IntCompletionOperations &>(OperationsOf(object))
          .lookups,
      keys, default_value);
}

// ---- get_many of the payload classes: one enumeration of payloads a
// key, with the lock held, since every answer is a list of objects.

// The payloads of one key as get gives them, or a new reference to
// default_value for none; null with an error set.
PyObject *PayloadsOrDefault(ZarvoObject *self, const ByteKey &key,
                            PyObject *default_value) {
  Ref payloads(BytesOperationsOf(self).b_get_value(self, key, false));
  if (!payloads) {
    return nullptr;
  }
  if (PyList_CheckExact(payloads.get()) &&
      PyList_GET_SIZE(payloads.get()) > 0) {
    return payloads.release();
  }
  Py_INCREF(default_value);
  return default_value;
}

// The payloads of an Arrow column's keys as an ArrowColumn of
// list<binary>, a missing or null key giving a null entry.
PyObject *BytesGetManyOfColumn(ZarvoObject *self, PyObject *keys,
                               PyObject *default_value) {
  if (default_value != Py_None) {
    PyErr_Format(PyExc_TypeError,
                 "get_many: the default for an Arrow column is None, not "
                 "%.200s",
                 Py_TYPE(default_value)->tp_name);
    return nullptr;
  }
  StringColumn column;
  if (!column.Import(keys, "get_many")) {
    return nullptr;
  }
  auto values = std::make_shared<ColumnValues>();
  values->type = ColumnValues::LIST_BINARY;
  values->length = column.size();
  const bool ok = OverBlocks(
      self, ColumnCount, &column, 1, [&](Py_ssize_t begin, Py_ssize_t) {
        if (begin == 0 && !RunNative([&] { values->BeginLists(); })) {
          return false;
        }
        const char *data;
        zarvodic::SizeType length;
        Ref payloads;
        if (column.Key(begin, &data, &length)) {
          payloads = Ref(BytesOperationsOf(self).b_get_value(
              self, ByteKey::FromBuffer(data, static_cast<Py_ssize_t>(length)),
              false));
          if (!payloads) {
            return false;
          }
        }
        const bool found = payloads && PyList_CheckExact(payloads.get()) &&
                           PyList_GET_SIZE(payloads.get()) > 0;
        if (found) {
          for (Py_ssize_t k = 0; k < PyList_GET_SIZE(payloads.get()); ++k) {
            if (!PyBytes_Check(PyList_GET_ITEM(payloads.get(), k))) {
              PyErr_SetString(PyExc_TypeError,
                              "get_many: a payload is not bytes");
              return false;
            }
          }
        }
        return RunNative([&] {
          for (Py_ssize_t k = 0; found && k < PyList_GET_SIZE(payloads.get());
               ++k) {
            PyObject *payload = PyList_GET_ITEM(payloads.get(), k);
            values->AddItem(
                PyBytes_AS_STRING(payload),
                static_cast<std::size_t>(PyBytes_GET_SIZE(payload)));
          }
          values->EndEntry(static_cast<std::int64_t>(begin), found);
        });
      });
  if (!ok || !RunNative([&] { values->FinishLists(); })) {
    return nullptr;
  }
  return NewArrowColumn(std::move(values));
}

PyObject *BytesGetManyMethod(PyObject *object, PyObject *const *args,
                             Py_ssize_t num_positional, PyObject *kwnames) {
  PyObject *keys;
  PyObject *default_value;
  if (!BindGetMany(args, num_positional, kwnames, &keys, &default_value)) {
    return nullptr;
  }
  ZarvoObject *self = AsZarvo(object);
  // Records have no one Arrow type: RecordZARVO answers a list.
  if (StringColumn::IsExporter(keys) &&
      !PyObject_TypeCheck(object, RecordType())) {
    return BytesGetManyOfColumn(self, keys, default_value);
  }
  StringColumn column;
  PythonKeys items;
  const bool arrow = StringColumn::IsExporter(keys);
  if (arrow ? !column.Import(keys, "get_many") : !items.Collect(keys)) {
    return nullptr;
  }
  Ref answers;
  auto answer_of = [&](Py_ssize_t i) -> PyObject * {
    if (arrow) {
      const char *data;
      zarvodic::SizeType length;
      if (!column.Key(i, &data, &length)) {
        Py_INCREF(default_value);
        return default_value;
      }
      return PayloadsOrDefault(
          self, ByteKey::FromBuffer(data, static_cast<Py_ssize_t>(length)),
          default_value);
    }
    PyObject *item = items[i];
    if (PyUnicode_Check(item)) {
      Py_ssize_t size;
      const char *data = Utf8OfItem(item, &size);
      return data == nullptr
                 ? nullptr
                 : PayloadsOrDefault(self, ByteKey::FromBuffer(data, size),
                                     default_value);
    }
    if (!CheckExactOrNone(item, &PyBytes_Type, "bytes")) {
      return nullptr;
    }
    return PayloadsOrDefault(self, ByteKey::FromBytesOrNone(item),
                             default_value);
  };
  // Each key is one walk over the payloads, checked on its own; a reload
  // between two keys starts the batch over.
  const bool ok = OverBlocks(
      self, arrow ? ColumnCount : PythonCount,
      arrow ? static_cast<void *>(&column) : static_cast<void *>(&items), 1,
      [&](Py_ssize_t begin, Py_ssize_t) {
        if (begin == 0) {
          answers = Ref(PyList_New(0));
          if (!answers) {
            return false;
          }
        }
        Ref answer(answer_of(begin));
        return answer && PyList_Append(answers.get(), answer.get()) == 0;
      });
  if (!ok) {
    return nullptr;
  }
  return answers ? answers.release() : PyList_New(0);
}

// ---- prefixes_many

struct PrefixEnd {
  std::size_t key;
  zarvodic::SizeType bytes;
};

// The ends of the stored prefixes of keys [0, count), in key order and,
// for each key, in length order.
template <typename Keys>
bool FindPrefixEndsMany(ZarvoObject *self, std::size_t count, Keys &&keys,
                        std::vector<PrefixEnd> *ends) {
  struct Visitor {
    ZarvoObject *self;
    std::vector<PrefixEnd> *ends;
    bool OnNode(std::size_t i, zarvodic::SizeType length,
                zarvodic::BaseType index) {
      if (OperationsOf(self).has_value(self, index)) {
        ends->push_back(PrefixEnd{i, length});
      }
      return true;
    }
    void OnEnd(std::size_t, bool, zarvodic::BaseType) {}
  } visitor{self, ends};
  return RunNative([&] {
    ends->clear();
    zarvodic::BatchWalker<kLanes>::Run(self->dct, 0, count, keys, visitor);
    std::stable_sort(
        ends->begin(), ends->end(),
        [](const PrefixEnd &a, const PrefixEnd &b) { return a.key < b.key; });
  });
}

// The prefix of a str key that ends after bytes bytes: a substring when
// it ends at a character, else the decoded bytes (which raises, as
// prefixes does).
PyObject *StrPrefix(PyObject *key, const char *data, Py_ssize_t size,
                    Py_ssize_t bytes) {
  if (bytes == size ||
      (static_cast<unsigned char>(data[bytes]) & 0xC0) != 0x80) {
    Py_ssize_t characters = 0;
    for (Py_ssize_t i = 0; i < bytes; ++i) {
      characters += (static_cast<unsigned char>(data[i]) & 0xC0) != 0x80;
    }
    return PyUnicode_Substring(key, 0, characters);
  }
  return PyUnicode_DecodeUTF8(data, bytes, "strict");
}

// The prefixes of an Arrow column's strings as an ArrowColumn of
// list<utf8>, a null string giving a null entry. Walked with the lock
// held, as the Python path is.
PyObject *PrefixesManyOfColumn(ZarvoObject *self, PyObject *strings) {
  StringColumn column;
  if (!column.Import(strings, "prefixes_many")) {
    return nullptr;
  }
  std::unique_ptr<Block> block(new (std::nothrow) Block);
  if (!block) {
    return PyErr_NoMemory();
  }
  auto values = std::make_shared<ColumnValues>();
  values->type = ColumnValues::LIST_UTF8;
  values->length = column.size();
  std::vector<PrefixEnd> ends;
  const bool ok = OverBlocks(
      self, ColumnCount, &column, kBlock,
      [&](Py_ssize_t begin, Py_ssize_t end) {
        const std::size_t count = static_cast<std::size_t>(end - begin);
        for (std::size_t k = 0; k < count; ++k) {
          block->walk[k] = column.Key(begin + static_cast<Py_ssize_t>(k),
                                      &block->data[k], &block->length[k]);
        }
        if (!FindPrefixEndsMany(self, count, *block, &ends)) {
          return false;
        }
        // A stored key is whole UTF-8, so every prefix found is.
        return RunNative([&] {
          if (begin == 0) {
            values->BeginLists();
          }
          std::size_t e = 0;
          for (std::size_t k = 0; k < count; ++k) {
            for (; e < ends.size() && ends[e].key == k; ++e) {
              values->AddItem(block->data[k], ends[e].bytes);
            }
            values->EndEntry(begin + static_cast<std::int64_t>(k),
                             block->walk[k]);
          }
        });
      });
  if (!ok || !RunNative([&] { values->FinishLists(); })) {
    return nullptr;
  }
  return NewArrowColumn(std::move(values));
}

PyObject *PrefixesManyMethod(PyObject *object, PyObject *strings) {
  ZarvoObject *self = AsZarvo(object);
  if (StringColumn::IsExporter(strings)) {
    return PrefixesManyOfColumn(self, strings);
  }
  PythonKeys items;
  if (!items.Collect(strings)) {
    return nullptr;
  }
  std::unique_ptr<Block> block(new (std::nothrow) Block);
  if (!block) {
    return PyErr_NoMemory();
  }
  std::vector<PrefixEnd> ends;
  Ref answers;
  const bool ok = OverBlocks(
      self, PythonCount, &items, kBlock,
      [&](Py_ssize_t begin, Py_ssize_t end) {
        if (begin == 0) {
          answers = Ref(PyList_New(0));
          if (!answers) {
            return false;
          }
        }
        for (Py_ssize_t i = begin; i < end; ++i) {
          const std::size_t k = static_cast<std::size_t>(i - begin);
          PyObject *item = items[i];
          // What prefixes does with a key that is not a str.
          if (!CheckArgumentType(item, &PyUnicode_Type, "key")) {
            return false;
          }
          if (item == Py_None) {
            RaiseNoneEncode();
            return false;
          }
          if (!block->PutStr(k, item)) {
            return false;
          }
        }
        const std::size_t count = static_cast<std::size_t>(end - begin);
        if (!FindPrefixEndsMany(self, count, *block, &ends)) {
          return false;
        }
        std::size_t e = 0;
        for (std::size_t k = 0; k < count; ++k) {
          std::size_t found = 0;
          while (e + found < ends.size() && ends[e + found].key == k) {
            ++found;
          }
          Ref list(PyList_New(static_cast<Py_ssize_t>(found)));
          if (!list) {
            return false;
          }
          const Py_ssize_t size = static_cast<Py_ssize_t>(block->length[k]);
          for (std::size_t f = 0; f < found; ++f) {
            const Py_ssize_t bytes =
                static_cast<Py_ssize_t>(ends[e + f].bytes);
            PyObject *prefix =
                StrPrefix(items[begin + static_cast<Py_ssize_t>(k)],
                          block->data[k], size, bytes);
            if (prefix == nullptr) {
              return false;
            }
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(f), prefix);
          }
          e += found;
          if (PyList_Append(answers.get(), list.get()) < 0) {
            return false;
          }
        }
        return true;
      });
  if (!ok) {
    return nullptr;
  }
  return answers ? answers.release() : PyList_New(0);
}

}  // namespace

extern const PyMethodDef kBatchQueryMethods[] = {
    {"contains_many", ContainsManyMethod, METH_O,
     "ZARVO.contains_many(self, keys) -> ArrowColumn | list\n\n"
     "Membership of many keys: ``[key in self for key in keys]``, the keys\n"
     "walked together natively. ``keys`` is any iterable of str (or of\n"
     "what ``in`` takes), or an Arrow column of utf8, large_utf8 or\n"
     "string_view strings (anything with ``__arrow_c_array__`` or\n"
     "``__arrow_c_stream__``), read in place with the interpreter lock\n"
     "released; its answer is then an ArrowColumn of booleans, a null key\n"
     "answering False. The class's own lookup answers: a Python override\n"
     "of ``__contains__`` or ``has_key`` is not called."},
    {"prefixes_many", PrefixesManyMethod, METH_O,
     "ZARVO.prefixes_many(self, strings) -> ArrowColumn | list\n\n"
     "The stored prefixes of many strings: ``[self.prefixes(s) for s in\n"
     "strings]``, the strings walked together natively. ``strings`` is any\n"
     "iterable of str, or an Arrow column of strings, read in place; its\n"
     "answer is then an ArrowColumn of list<utf8> (large_list<large_utf8>\n"
     "past 2 GiB of prefixes), a null string giving a null entry. The\n"
     "class's own lookup answers: a Python override of ``prefixes`` or\n"
     "``b_prefixes`` is not called."},
    {nullptr, nullptr, 0, nullptr},
};

#define ZARVO_INT_GET_MANY_DOC(CLASS)                                   \
  CLASS                                                                 \
  ".get_many(self, keys, default=None) -> ArrowColumn | list\n\n"       \
  "The values of many keys: ``[self.get(key, default) for key in\n"     \
  "keys]``, the keys walked together natively. ``keys`` is any\n"       \
  "iterable of str (or of what ``get`` takes), or an Arrow column of\n" \
  "strings, read in place with the interpreter lock released; its\n"    \
  "answer is then an ArrowColumn of int64 values, ``default`` (an\n"    \
  "int, or None for a null) for a missing or null key. The class's\n"   \
  "own lookup answers: a Python override of ``get`` is not called."

extern const PyMethodDef kIntBatchMethods[] = {
    {"get_many", AsMethod(IntGetManyMethod), METH_FASTCALL | METH_KEYWORDS,
     ZARVO_INT_GET_MANY_DOC("IntZARVO")},
    {nullptr, nullptr, 0, nullptr},
};

extern const PyMethodDef kIntCompletionBatchMethods[] = {
    {"get_many", AsMethod(IntCompletionGetManyMethod),
     METH_FASTCALL | METH_KEYWORDS,
     ZARVO_INT_GET_MANY_DOC("IntCompletionZARVO")},
    {nullptr, nullptr, 0, nullptr},
};

#undef ZARVO_INT_GET_MANY_DOC

extern const PyMethodDef kBytesBatchMethods[] = {
    {"get_many", AsMethod(BytesGetManyMethod), METH_FASTCALL | METH_KEYWORDS,
     "BytesZARVO.get_many(self, keys, default=None) -> ArrowColumn | list\n\n"
     "The payloads of many keys: ``[self.get(key, default) for key in\n"
     "keys]``. ``keys`` is any iterable of str (or of what ``get`` takes),\n"
     "or an Arrow column of strings, read in place; its answer is then an\n"
     "ArrowColumn of list<binary> (large_list<large_binary> past 2 GiB of\n"
     "payloads), a missing or null key giving a null entry, and\n"
     "``default`` must be None. RecordZARVO has no Arrow type for its\n"
     "records: it answers a list either way, a null key giving\n"
     "``default``. The class's own lookup answers: a Python override of\n"
     "``get`` is not called."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
