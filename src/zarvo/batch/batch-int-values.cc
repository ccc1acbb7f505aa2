// get_many of the integer classes: the values of many keys, walked
// together.

#include <cstring>
#include <vector>

#include "batch-walker.h"

#include "batch/arrow-column.h"
#include "batch/batch-answers.h"
#include "batch/batch-loops.h"

namespace zarvo_module {
namespace batch {
namespace {

// The value bytes of an integer key: Find reads it up to a zero byte.
void CutAtZero(const char *data, zarvodic::SizeType *length) {
  const void *zero = std::memchr(data, '\0', *length);
  // For the 5 bytes "ab\0cd" the length becomes 2; a key without a zero byte keeps its length.
  if (zero != nullptr) {
    *length = static_cast<zarvodic::SizeType>(static_cast<const char *>(zero) -
                                              data);
  }
}

// The query AnswerPythonKeys runs for integer values. found has one slot a key, and -1 in it
// stands for a missing key until Answer puts the default there.
struct PythonValues {
  ZarvoObject *self;
  const IntLookupOperations &lookups;
  PyObject *default_value;
  std::vector<zarvodic::ValueType> found;

  bool Restart() {
    // Grow fills only the slots it adds, so the old answers must go for every slot to begin at -1
    // again.
    found.clear();
    return true;
  }
  bool Grow(Py_ssize_t end) {
    return RunNative([&] { found.resize(static_cast<std::size_t>(end), -1); });
  }
  // What get does with a key that is not a str; get_value cannot raise,
  // it reports what it could not encode and answers 0.
  bool Put(Py_ssize_t i, PyObject *item, Block *block, std::size_t k) {
    // A str that cannot be encoded fails in PutStr with an error set and its walk flag false, and
    // goes on to the next branch, which clears the error.
    if (PyUnicode_Check(item) && block->PutStr(k, item)) {
      CutAtZero(block->data[k], &block->length[k]);
      return true;
    }
    if (PyUnicode_Check(item)) {
      PyErr_Clear();
      found[static_cast<std::size_t>(i)] =
          lookups.get_value(self, item, false);
      return true;
    }
    if (!CheckExactOrNone(item, &PyBytes_Type, "bytes")) {
      return false;
    }
    // Answered at once, with walk[k] still false: the slot is filled before Walk runs, which must
    // leave it alone.
    found[static_cast<std::size_t>(i)] =
        lookups.b_get_value(self, item, false);
    return true;
  }
  bool Walk(const PythonKeys &, Py_ssize_t begin, const Block &block,
            std::size_t count) {
    // Slot k of the block answers found[begin + k].
    zarvodic::FindMany<kLanes>(self->dct, count, block, found.data() + begin);
    return true;
  }
  PyObject *Answer() {
    Ref list(PyList_New(static_cast<Py_ssize_t>(found.size())));
    if (!list) {
      return nullptr;
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
      PyObject *answer;
      if (found[i] == -1) {
        answer = default_value;
        // PyList_SET_ITEM takes over a reference, so the borrowed default needs one of its own for
        // each slot it fills.
        Py_INCREF(answer);
      } else if ((answer = PyLong_FromLong(found[i])) == nullptr) {
        return nullptr;
      }
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), answer);
    }
    return list.release();
  }
};

bool DefaultAsInt64(PyObject *default_value, std::int64_t *value) {
  if (default_value == Py_None) {
    // Leaves *value as the caller set it; Answer tests for None itself and does not use the
    // fallback then.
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
  // -1 is also a valid default, so only a pending error, such as an int too large for 64 bits,
  // makes it a failure.
  return !(*value == -1 && PyErr_Occurred());
}

// A missing or null key gives the default, or a null for None.
struct ColumnValuesOfKeys {
  ZarvoObject *self;
  PyObject *default_value;
  std::int64_t fallback;
  std::vector<zarvodic::ValueType> found;
  std::shared_ptr<ColumnValues> values;

  // Makes all the room that Walk writes to, since Walk runs without the interpreter lock and must
  // not allocate. The values begin at 0, which is what a null entry keeps.
  bool Allocate(std::int64_t n) {
    return RunNative([&] {
      found.assign(static_cast<std::size_t>(n), -1);
      values = std::make_shared<ColumnValues>();
      values->type = ColumnValues::INT64;
      values->length = n;
      values->values.assign(static_cast<std::size_t>(n), 0);
    });
  }
  void Walk(const ColumnKeys &keys, std::size_t count) {
    auto cut = [&](std::size_t i, const char **data,
                   zarvodic::SizeType *length) {
      if (!keys(i, data, length)) {
        return false;
      }
      CutAtZero(*data, length);
      return true;
    };
    // begin shifts the answers to their block: key 3 of the block beginning at 65536 goes to
    // found[65539].
    zarvodic::FindMany<kLanes>(self->dct, count, cut,
                               found.data() + keys.begin);
  }
  PyObject *Answer() {
    const std::size_t n = found.size();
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
      // The bitmap is made at the first null with all bits set, so a column without nulls keeps it
      // empty. Ten keys take 2 bytes.
      if (values->validity.empty() &&
          !RunNative([&] { values->validity.assign((n + 7) / 8, 0xFF); })) {
        return nullptr;
      }
      // Clears the bit of entry i, lowest bit first: entry 10 is bit 2 of byte 1, which goes from
      // 0xFF to 0xFB.
      values->validity[i >> 3] &= static_cast<std::uint8_t>(~(1u << (i & 7)));
      ++values->null_count;
    }
    // Gives values away, so Answer can run only once for a query.
    return NewArrowColumn(std::move(values));
  }
};

}  // namespace

PyObject *IntGetMany(ZarvoObject *self, const IntLookupOperations &lookups,
                     PyObject *keys, PyObject *default_value) {
  if (StringColumn::IsExporter(keys)) {
    ColumnValuesOfKeys query{self, default_value, 0, {}, nullptr};
    // Checked before the column is imported, so a default of the wrong type fails without calling
    // the exporter.
    if (!DefaultAsInt64(default_value, &query.fallback)) {
      return nullptr;
    }
    return AnswerColumn(self, keys, "get_many", query);
  }
  PythonValues query{self, lookups, default_value, {}};
  return AnswerPythonKeys(self, keys, query);
}

}  // namespace batch
}  // namespace zarvo_module
