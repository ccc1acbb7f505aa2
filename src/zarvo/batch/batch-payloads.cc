// get_many of the payload classes. Over Python keys, and over a column
// whose answers a column cannot hold, each key is one get with the lock
// held; over a column BytesZARVO's payloads are decoded natively, with
// the lock released, into a list<binary> column, and RecordZARVO's
// records into a list<struct> one (batch-records.cc).

#include "batch/arrow-column.h"
#include "batch/batch-answers.h"
#include "batch/batch-loops.h"
#include "batch/payload-walk.h"
#include "classes/payload/record-class.h"

namespace zarvo_module {
namespace batch {
namespace {

// The payloads of an Arrow column's keys as an ArrowColumn of
// list<binary>, a missing or null key giving a null entry.
struct BinaryListSink {
  std::shared_ptr<ColumnValues> values;
  std::int64_t length;

  bool Restart() {
    return RunNative([&] {
      values = std::make_shared<ColumnValues>();
      values->type = ColumnValues::LIST_BINARY;
      values->length = length;
      values->BeginLists();
    });
  }
  bool Payload(const char *data, std::size_t size) {
    values->AddItem(data, size);
    return true;
  }
  void End(std::int64_t i, bool found) { values->EndEntry(i, found); }
  void RaiseStop() {}
};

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
  BinaryListSink sink{nullptr, column.size()};
  if (!WalkColumnPayloads(self, column, sink) ||
      !RunNative([&] { sink.values->FinishLists(); })) {
    return nullptr;
  }
  return NewArrowColumn(std::move(sink.values));
}

// The answers of get for every key, as a list: a null key of a column
// gives default_value. Each key is one walk over the payloads, checked on
// its own; a reload between two keys starts the batch over.
PyObject *GetEachKey(ZarvoObject *self, PyObject *keys,
                     PyObject *default_value) {
  const BytesOperations &operations = BytesOperationsOf(self);
  StringColumn column;
  PythonKeys items;
  const bool arrow = StringColumn::IsExporter(keys);
  if (arrow ? !column.Import(keys, "get_many") : !items.Collect(keys)) {
    return nullptr;
  }
  auto answer_of = [&](Py_ssize_t i) -> PyObject * {
    if (arrow) {
      const char *data;
      zarvodic::SizeType length;
      if (!column.Key(i, &data, &length)) {
        Py_INCREF(default_value);
        return default_value;
      }
      return PayloadsOrDefault(
          operations.b_get_value(
              self, ByteKey::FromBuffer(data, static_cast<Py_ssize_t>(length)),
              false),
          default_value);
    }
    PyObject *item = items[i];
    if (PyUnicode_Check(item)) {
      Py_ssize_t size;
      const char *data = Utf8OfItem(item, &size);
      return data == nullptr
                 ? nullptr
                 : PayloadsOrDefault(
                       operations.b_get_value(
                           self, ByteKey::FromBuffer(data, size), false),
                       default_value);
    }
    if (!CheckExactOrNone(item, &PyBytes_Type, "bytes")) {
      return nullptr;
    }
    return PayloadsOrDefault(
        operations.b_get_value(self, ByteKey::FromBytesOrNone(item), false),
        default_value);
  };
  Ref answers;
  const bool ok = OverBlocks(
      self,
      [&] {
        return arrow ? static_cast<Py_ssize_t>(column.size()) : items.size();
      },
      1,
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

}  // namespace

PyObject *PayloadGetMany(ZarvoObject *self, PyObject *keys,
                         PyObject *default_value) {
  if (StringColumn::IsExporter(keys)) {
    if (!PyObject_TypeCheck(AsPyObject(self), RecordType())) {
      return BytesGetManyOfColumn(self, keys, default_value);
    }
    // A column has no place for another default, nor for records of a
    // format with no Arrow type: those answer a list.
    if (default_value == Py_None) {
      bool mapped;
      PyObject *answer = RecordGetManyOfColumn(self, keys, &mapped);
      if (mapped) {
        return answer;
      }
    }
  }
  return GetEachKey(self, keys, default_value);
}

}  // namespace batch
}  // namespace zarvo_module
