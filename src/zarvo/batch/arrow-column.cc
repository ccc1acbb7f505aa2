#include "batch/arrow-column.h"

#include <cstring>
#include <limits>
#include <new>

#include "batch/arrow-abi.h"
#include "runtime/argument-binding.h"
#include "runtime/native-errors.h"

namespace zarvo_module {
namespace {

struct ArrowColumnObject {
  PyObject_HEAD
  std::shared_ptr<ColumnValues> values;
  // What the buffer protocol points its views at.
  Py_ssize_t shape;
  Py_ssize_t stride;
};

PyTypeObject arrow_column_type;

ArrowColumnObject *AsColumn(PyObject *object) {
  return reinterpret_cast<ArrowColumnObject *>(object);
}

// Stands for the buffers of an empty column, which Arrow wants non-null.
alignas(64) const std::int64_t kNothing[8] = {};

const void *DataOrNothing(const void *data) {
  return data != nullptr ? data : kNothing;
}

// What an exported array owns: a share of the values, so that it outlives
// the Python object if need be, its buffer list and, for a list, its
// child, which holds a share of its own so that a consumer may move it out
// and release it apart. Released without the interpreter lock, from any
// thread.
struct ExportedArray {
  std::shared_ptr<ColumnValues> values;
  const void *buffers[3];
  ArrowArray child;
  ArrowArray *children[1];
};

void ReleaseArray(ArrowArray *array) {
  auto *exported = static_cast<ExportedArray *>(array->private_data);
  if (exported->child.release != nullptr) {
    exported->child.release(&exported->child);
  }
  delete exported;
  array->release = nullptr;
}

// A list's schema owns its child's.
struct ExportedSchema {
  ArrowSchema child;
  ArrowSchema *children[1];
};

void ReleaseSchema(ArrowSchema *schema) {
  auto *exported = static_cast<ExportedSchema *>(schema->private_data);
  if (exported != nullptr && exported->child.release != nullptr) {
    exported->child.release(&exported->child);
  }
  delete exported;
  schema->release = nullptr;
}

void FillFormat(const char *format, const char *name, ArrowSchema *schema) {
  *schema = ArrowSchema{};
  schema->format = format;
  schema->name = name;
  schema->flags = ARROW_FLAG_NULLABLE;
  schema->release = ReleaseSchema;
}

// False when memory ran out (no error set).
bool FillSchema(const ColumnValues &values, ArrowSchema *schema) {
  switch (values.type) {
    case ColumnValues::BOOLEAN:
      FillFormat("b", "", schema);
      return true;
    case ColumnValues::INT64:
      FillFormat("l", "", schema);
      return true;
    case ColumnValues::LIST_UTF8:
    case ColumnValues::LIST_BINARY:
    default:
      break;
  }
  auto *exported = new (std::nothrow) ExportedSchema;
  if (exported == nullptr) {
    return false;
  }
  const bool utf8 = values.type == ColumnValues::LIST_UTF8;
  FillFormat(utf8 ? (values.large ? "U" : "u") : (values.large ? "Z" : "z"),
             "item", &exported->child);
  exported->children[0] = &exported->child;
  FillFormat(values.large ? "+L" : "+l", "", schema);
  schema->n_children = 1;
  schema->children = exported->children;
  schema->private_data = exported;
  return true;
}

const void *ListOffsets(const ColumnValues &values) {
  return values.large
             ? static_cast<const void *>(values.list_offsets.data())
             : static_cast<const void *>(values.list_offsets32.data());
}

const void *ItemOffsets(const ColumnValues &values) {
  return values.large
             ? static_cast<const void *>(values.item_offsets.data())
             : static_cast<const void *>(values.item_offsets32.data());
}

// The items of a list column; false when memory ran out.
bool FillChild(const std::shared_ptr<ColumnValues> &values,
               ArrowArray *array) {
  ExportedArray *exported = new (std::nothrow) ExportedArray;
  if (exported == nullptr) {
    return false;
  }
  exported->values = values;
  exported->buffers[0] = nullptr;
  exported->buffers[1] = ItemOffsets(*values);
  exported->buffers[2] = DataOrNothing(values->item_data.data());
  exported->child = ArrowArray{};
  *array = ArrowArray{};
  array->length = static_cast<std::int64_t>(values->item_offsets.size()) - 1;
  array->n_buffers = 3;
  array->buffers = exported->buffers;
  array->release = ReleaseArray;
  array->private_data = exported;
  return true;
}

bool FillArray(const std::shared_ptr<ColumnValues> &values,
               ArrowArray *array) {
  ExportedArray *exported = new (std::nothrow) ExportedArray;
  if (exported == nullptr) {
    return false;
  }
  exported->values = values;
  exported->child = ArrowArray{};
  exported->buffers[0] =
      values->validity.empty() ? nullptr : values->validity.data();
  *array = ArrowArray{};
  if (values->IsList()) {
    if (!FillChild(values, &exported->child)) {
      delete exported;
      return false;
    }
    exported->buffers[1] = ListOffsets(*values);
    exported->children[0] = &exported->child;
    array->n_children = 1;
    array->children = exported->children;
  } else {
    exported->buffers[1] =
        DataOrNothing(values->type == ColumnValues::BOOLEAN
                          ? static_cast<const void *>(values->bits.data())
                          : static_cast<const void *>(values->values.data()));
  }
  array->length = values->length;
  array->null_count = values->null_count;
  array->n_buffers = 2;
  array->buffers = exported->buffers;
  array->release = ReleaseArray;
  array->private_data = exported;
  return true;
}

void DestroySchemaCapsule(PyObject *capsule) {
  auto *schema = static_cast<ArrowSchema *>(
      PyCapsule_GetPointer(capsule, "arrow_schema"));
  if (schema != nullptr && schema->release != nullptr) {
    schema->release(schema);
  }
  delete schema;
}

void DestroyArrayCapsule(PyObject *capsule) {
  auto *array =
      static_cast<ArrowArray *>(PyCapsule_GetPointer(capsule, "arrow_array"));
  if (array != nullptr && array->release != nullptr) {
    array->release(array);
  }
  delete array;
}

// The one-array stream of __arrow_c_stream__.
struct ExportedStream {
  std::shared_ptr<ColumnValues> values;
  bool given;
};

int StreamSchema(ArrowArrayStream *stream, ArrowSchema *out) {
  return FillSchema(
             *static_cast<ExportedStream *>(stream->private_data)->values, out)
             ? 0
             : ENOMEM;
}

int StreamNext(ArrowArrayStream *stream, ArrowArray *out) {
  auto *state = static_cast<ExportedStream *>(stream->private_data);
  if (state->given) {
    *out = ArrowArray{};
    return 0;
  }
  if (!FillArray(state->values, out)) {
    return ENOMEM;
  }
  state->given = true;
  return 0;
}

const char *StreamError(ArrowArrayStream *) { return nullptr; }

void ReleaseStream(ArrowArrayStream *stream) {
  delete static_cast<ExportedStream *>(stream->private_data);
  stream->release = nullptr;
}

void DestroyStreamCapsule(PyObject *capsule) {
  auto *stream = static_cast<ArrowArrayStream *>(
      PyCapsule_GetPointer(capsule, "arrow_array_stream"));
  if (stream != nullptr && stream->release != nullptr) {
    stream->release(stream);
  }
  delete stream;
}

// A requested schema is a wish the exporter may ignore; these columns
// have one type each, which the consumer casts if it wants another.
bool BindRequestedSchema(const char *name, PyObject *const *args,
                         Py_ssize_t num_positional, PyObject *kwnames) {
  static const char *const argument_names[] = {"requested_schema"};
  const Signature signature = {name, argument_names, 1, 0};
  PyObject *values[1];
  return BindArguments(signature, args, num_positional, kwnames, values);
}

PyObject *ArrowCArray(PyObject *self, PyObject *const *args,
                      Py_ssize_t num_positional, PyObject *kwnames) {
  if (!BindRequestedSchema("__arrow_c_array__", args, num_positional,
                           kwnames)) {
    return nullptr;
  }
  const std::shared_ptr<ColumnValues> &values = AsColumn(self)->values;
  auto *schema = new (std::nothrow) ArrowSchema;
  if (schema == nullptr || !FillSchema(*values, schema)) {
    delete schema;
    return PyErr_NoMemory();
  }
  Ref schema_capsule(
      PyCapsule_New(schema, "arrow_schema", DestroySchemaCapsule));
  if (!schema_capsule) {
    delete schema;
    return nullptr;
  }
  auto *array = new (std::nothrow) ArrowArray;
  if (array == nullptr || !FillArray(values, array)) {
    delete array;
    return PyErr_NoMemory();
  }
  Ref array_capsule(PyCapsule_New(array, "arrow_array", DestroyArrayCapsule));
  if (!array_capsule) {
    array->release(array);
    delete array;
    return nullptr;
  }
  return PyTuple_Pack(2, schema_capsule.get(), array_capsule.get());
}

PyObject *ArrowCStream(PyObject *self, PyObject *const *args,
                       Py_ssize_t num_positional, PyObject *kwnames) {
  if (!BindRequestedSchema("__arrow_c_stream__", args, num_positional,
                           kwnames)) {
    return nullptr;
  }
  auto *state =
      new (std::nothrow) ExportedStream{AsColumn(self)->values, false};
  auto *stream = new (std::nothrow) ArrowArrayStream;
  if (state == nullptr || stream == nullptr) {
    delete state;
    delete stream;
    return PyErr_NoMemory();
  }
  *stream = ArrowArrayStream{StreamSchema, StreamNext, StreamError,
                             ReleaseStream, state};
  PyObject *capsule =
      PyCapsule_New(stream, "arrow_array_stream", DestroyStreamCapsule);
  if (capsule == nullptr) {
    stream->release(stream);
    delete stream;
  }
  return capsule;
}

// The items of list entry i, str or bytes; null with an error set.
PyObject *ListEntry(const ColumnValues &values, std::int64_t i) {
  const std::int64_t first = values.list_offsets[i];
  const std::int64_t count = values.list_offsets[i + 1] - first;
  Ref list(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!list) {
    return nullptr;
  }
  for (std::int64_t k = 0; k < count; ++k) {
    const std::int64_t begin = values.item_offsets[first + k];
    const char *data = values.item_data.data() + begin;
    const Py_ssize_t size =
        static_cast<Py_ssize_t>(values.item_offsets[first + k + 1] - begin);
    PyObject *item = values.type == ColumnValues::LIST_UTF8
                         ? PyUnicode_DecodeUTF8(data, size, "strict")
                         : PyBytes_FromStringAndSize(data, size);
    if (item == nullptr) {
      return nullptr;
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), item);
  }
  return list.release();
}

PyObject *ToList(PyObject *self, PyObject *) {
  const ColumnValues &values = *AsColumn(self)->values;
  Ref list(PyList_New(static_cast<Py_ssize_t>(values.length)));
  if (!list) {
    return nullptr;
  }
  for (std::int64_t i = 0; i < values.length; ++i) {
    PyObject *item;
    if (!values.validity.empty() &&
        !((values.validity[i >> 3] >> (i & 7)) & 1)) {
      item = Py_None;
      Py_INCREF(item);
    } else if (values.IsList()) {
      if ((item = ListEntry(values, i)) == nullptr) {
        return nullptr;
      }
    } else if (values.type == ColumnValues::BOOLEAN) {
      item = PyBool_FromLong(values.bytes[i]);
    } else if ((item = PyLong_FromLongLong(values.values[i])) == nullptr) {
      return nullptr;
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

Py_ssize_t Length(PyObject *self) {
  return static_cast<Py_ssize_t>(AsColumn(self)->values->length);
}

int GetBuffer(PyObject *self, Py_buffer *view, int flags) {
  if ((flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
    PyErr_SetString(PyExc_BufferError, "ArrowColumn is read-only");
    view->obj = nullptr;
    return -1;
  }
  ArrowColumnObject *column = AsColumn(self);
  const ColumnValues &values = *column->values;
  if (values.IsList()) {
    PyErr_SetString(PyExc_BufferError,
                    "an ArrowColumn of lists has no buffer view; read it "
                    "through an Arrow library or tolist()");
    view->obj = nullptr;
    return -1;
  }
  const bool boolean = values.type == ColumnValues::BOOLEAN;
  column->shape = static_cast<Py_ssize_t>(values.length);
  column->stride = boolean ? 1 : 8;
  view->buf = const_cast<void *>(DataOrNothing(
      boolean ? static_cast<const void *>(values.bytes.data())
              : static_cast<const void *>(values.values.data())));
  view->obj = self;
  Py_INCREF(self);
  view->len = column->shape * column->stride;
  view->readonly = 1;
  view->itemsize = column->stride;
  view->format = (flags & PyBUF_FORMAT)
                     ? const_cast<char *>(boolean ? "?" : "q")
                     : nullptr;
  view->ndim = 1;
  view->shape = (flags & PyBUF_ND) == PyBUF_ND ? &column->shape : nullptr;
  view->strides =
      (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? &column->stride : nullptr;
  view->suboffsets = nullptr;
  view->internal = nullptr;
  return 0;
}

// ArrowColumn() is an empty column of booleans; the batch queries make
// the others.
PyObject *New(PyTypeObject *, PyObject *args, PyObject *kwargs) {
  if (PyTuple_GET_SIZE(args) != 0 ||
      (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0)) {
    PyErr_SetString(PyExc_TypeError, "ArrowColumn() takes no arguments");
    return nullptr;
  }
  std::shared_ptr<ColumnValues> values;
  if (!RunNative([&] { values = std::make_shared<ColumnValues>(); })) {
    return nullptr;
  }
  values->type = ColumnValues::BOOLEAN;
  return NewArrowColumn(std::move(values));
}

void Dealloc(PyObject *self) {
  AsColumn(self)->values.~shared_ptr();
  Py_TYPE(self)->tp_free(self);
}

PyMethodDef column_methods[] = {
    {"__arrow_c_array__", AsMethod(ArrowCArray), METH_FASTCALL | METH_KEYWORDS,
     "ArrowColumn.__arrow_c_array__(self, requested_schema=None) -> tuple\n\n"
     "The column as an Arrow schema capsule and array capsule."},
    {"__arrow_c_stream__", AsMethod(ArrowCStream),
     METH_FASTCALL | METH_KEYWORDS,
     "ArrowColumn.__arrow_c_stream__(self, requested_schema=None)\n\n"
     "The column as an Arrow stream capsule of one array."},
    {"tolist", ToList, METH_NOARGS,
     "ArrowColumn.tolist(self) -> list\n\n"
     "The values as Python objects, None for a null."},
    {nullptr, nullptr, 0, nullptr},
};

PySequenceMethods column_sequence;
PyBufferProcs column_buffer;

}  // namespace

bool ColumnValues::PackBits() {
  return RunNative([&] {
    bits.assign(static_cast<std::size_t>((length + 7) / 8), 0);
    for (std::int64_t i = 0; i < length; ++i) {
      bits[i >> 3] |= static_cast<std::uint8_t>(bytes[i] << (i & 7));
    }
  });
}

void ColumnValues::BeginLists() {
  validity.clear();
  null_count = 0;
  list_offsets.assign(1, 0);
  item_offsets.assign(1, 0);
  item_data.clear();
  list_offsets32.clear();
  item_offsets32.clear();
  large = false;
}

void ColumnValues::AddItem(const char *data, std::size_t size) {
  item_data.insert(item_data.end(), data, data + size);
  item_offsets.push_back(static_cast<std::int64_t>(item_data.size()));
}

void ColumnValues::EndEntry(std::int64_t i, bool valid) {
  list_offsets.push_back(static_cast<std::int64_t>(item_offsets.size()) - 1);
  if (valid) {
    return;
  }
  if (validity.empty()) {
    validity.assign(static_cast<std::size_t>((length + 7) / 8), 0xFF);
  }
  validity[i >> 3] &= static_cast<std::uint8_t>(~(1u << (i & 7)));
  ++null_count;
}

void ColumnValues::FinishLists() {
  if (list_offsets.empty()) {
    BeginLists();
  }
  const std::size_t most =
      static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  large = item_data.size() > most || item_offsets.size() > most;
  if (large) {
    return;
  }
  list_offsets32.assign(list_offsets.begin(), list_offsets.end());
  item_offsets32.assign(item_offsets.begin(), item_offsets.end());
}

bool InitArrowColumnType() {
  column_sequence.sq_length = Length;
  column_buffer.bf_getbuffer = GetBuffer;
  Py_SET_REFCNT(reinterpret_cast<PyObject *>(&arrow_column_type), 1);
  arrow_column_type.tp_name = "zarvo.ArrowColumn";
  arrow_column_type.tp_basicsize = sizeof(ArrowColumnObject);
  arrow_column_type.tp_flags = Py_TPFLAGS_DEFAULT;
  arrow_column_type.tp_doc =
      "The answers of a batch query over an Arrow column: booleans or int64\n"
      "values, nulls where the query gives None. pyarrow.array(column),\n"
      "polars.Series(column) and other Arrow libraries take it without a\n"
      "copy; numpy.asarray(column) reads its values through the buffer\n"
      "protocol, one byte per boolean (numpy's bool), and 0 for a null.\n"
      "prefixes_many and BytesZARVO.get_many answer lists, list<utf8> or\n"
      "list<binary> (large_list of large types past 2 GiB of items), which\n"
      "have no buffer view.";
  arrow_column_type.tp_new = New;
  arrow_column_type.tp_dealloc = Dealloc;
  arrow_column_type.tp_methods = column_methods;
  arrow_column_type.tp_as_sequence = &column_sequence;
  arrow_column_type.tp_as_buffer = &column_buffer;
  return PyType_Ready(&arrow_column_type) == 0;
}

PyTypeObject *ArrowColumnType() { return &arrow_column_type; }

PyObject *NewArrowColumn(std::shared_ptr<ColumnValues> values) {
  PyObject *object = arrow_column_type.tp_alloc(&arrow_column_type, 0);
  if (object == nullptr) {
    return nullptr;
  }
  ArrowColumnObject *column = AsColumn(object);
  new (&column->values) std::shared_ptr<ColumnValues>(std::move(values));
  column->shape = 0;
  column->stride = 1;
  return object;
}

}  // namespace zarvo_module
