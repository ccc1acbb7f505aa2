// RecordZARVO.get_many over an Arrow column: every key's records, decoded
// natively with the lock released, into a list<struct<f0, f1, ...>>
// column laid out by the record format (batch/record-layout.h).

#include <string>

#include "batch/arrow-column.h"
#include "batch/batch-answers.h"
#include "batch/payload-walk.h"
#include "batch/record-layout.h"
#include "classes/payload/record-class.h"
#include "runtime/module-state.h"

namespace zarvo_module {
namespace batch {
namespace {

// The layout of the object's records; false with no error set when the
// format has no Arrow type (or the object has no format yet), false with
// an error set when reading it failed.
bool LayoutOf(ZarvoObject *self, RecordLayout *layout) {
  PyObject *record_struct = AsRecord(AsPyObject(self))->struct_;
  if (record_struct == Py_None) {
    return false;
  }
  Ref format(PyObject_GetAttr(record_struct, names.format));
  Ref size(format ? PyObject_GetAttrString(record_struct, "size") : nullptr);
  if (!size) {
    return false;
  }
  Py_ssize_t length;
  const char *text = PyUnicode_Check(format.get())
                         ? PyUnicode_AsUTF8AndSize(format.get(), &length)
                         : nullptr;
  const Py_ssize_t record_size = PyLong_AsSsize_t(size.get());
  if (text == nullptr || record_size < 0) {
    PyErr_Clear();
    return false;
  }
  bool parsed = false;
  return RunNative([&] {
           parsed = layout->Parse(
               std::string(text, static_cast<std::size_t>(length)),
               static_cast<std::size_t>(record_size));
         }) &&
         parsed;
}

struct RecordListSink {
  ZarvoObject *self;
  RecordLayout layout;
  std::int64_t length;
  std::shared_ptr<ColumnValues> values;
  // A payload that is not one record, which unpack refuses as get does.
  std::string stray;

  // A reload may have given the object another format.
  bool Restart() {
    if (values && !LayoutOf(self, &layout)) {
      if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_RuntimeError,
                        "get_many: the record format changed to one with no "
                        "Arrow type while the batch ran");
      }
      return false;
    }
    return RunNative([&] {
      values = std::make_shared<ColumnValues>();
      values->type = ColumnValues::LIST_STRUCT;
      values->length = length;
      values->fields = layout.Fields();
      values->BeginLists();
    });
  }
  bool Payload(const char *data, std::size_t size) {
    if (size != layout.size()) {
      stray.assign(data, size);
      return false;
    }
    layout.Append(data, values->item_count, &values->fields);
    values->AddRecord();
    return true;
  }
  void End(std::int64_t i, bool found) { values->EndEntry(i, found); }
  void RaiseStop() {
    Ref payload(PyBytes_FromStringAndSize(
        stray.data(), static_cast<Py_ssize_t>(stray.size())));
    Ref record(payload ? PyObject_CallMethodOneArg(
                             AsRecord(AsPyObject(self))->struct_, names.unpack,
                             payload.get())
                       : nullptr);
    if (record) {
      PyErr_SetString(PyExc_ValueError,
                      "get_many: a payload is not one record of the format");
    }
  }
};

}  // namespace

PyObject *RecordGetManyOfColumn(ZarvoObject *self, PyObject *keys,
                                bool *mapped) {
  RecordListSink sink{self, RecordLayout(), 0, nullptr, std::string()};
  *mapped = LayoutOf(self, &sink.layout);
  if (!*mapped) {
    *mapped = PyErr_Occurred() != nullptr;
    return nullptr;
  }
  StringColumn column;
  if (!column.Import(keys, "get_many")) {
    return nullptr;
  }
  sink.length = column.size();
  if (!WalkColumnPayloads(self, column, sink) ||
      !RunNative([&] { sink.values->FinishLists(); })) {
    return nullptr;
  }
  return NewArrowColumn(std::move(sink.values));
}

}  // namespace batch
}  // namespace zarvo_module
