/*
 * Wraps the answers of a batch query, held in a shared ColumnValues, as a Python object that gives
 * them out as Arrow capsules, as a read-only buffer view or as a Python list. An Arrow export is a
 * tree of schema or array nodes; the array nodes point into the shared values instead of copying
 * them. Lists are built by BeginLists, then AddItem and EndEntry for the entries, then
 * FinishLists, which settles the offset width an export relies on; booleans need PackBits before
 * an array export. InitArrowColumnType has to run before NewArrowColumn can make an object.
 */
#include "batch/arrow-column.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "batch/arrow-abi.h"
#include "runtime/argument-binding.h"
#include "runtime/native-errors.h"

namespace zarvo_module {
namespace {

// Python allocates and frees this memory without running C++ constructors or destructors, so
// NewArrowColumn constructs values in place and Dealloc destroys it by hand.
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

// A vector with no elements may return null from data(), so pointers to values pass through here
// before they reach a consumer.
const void *DataOrNothing(const void *data) {
  return data != nullptr ? data : kNothing;
}

// What an exported array owns: a share of the values, so that it outlives
// the Python object if need be, its buffer list and its children, each of
// which holds a share of its own so that a consumer may move it out and
// release it apart. Released without the interpreter lock, from any
// thread.
struct ExportedArray {
  // The addresses in buffers point into values, and those in children point at the elements of
  // child. Neither child nor the vectors behind buffers may be resized while the node is in use.
  std::shared_ptr<ColumnValues> values;
  std::vector<const void *> buffers;
  std::vector<ArrowArray> child;
  std::vector<ArrowArray *> children;
};

// Releases a node of an exported schema or array: the children the
// consumer did not move out, then what the node owns.
template <typename Exported, typename Node>
void ReleaseNode(Node *node) {
  // A null release marks a node as released or moved out, so such children are skipped. A child
  // node is stored in its parent's child vector, not in what it owns itself, so node is still
  // valid after the delete and can be marked.
  auto *exported = static_cast<Exported *>(node->private_data);
  for (Node &child : exported->child) {
    if (child.release != nullptr) {
      child.release(&child);
    }
  }
  delete exported;
  node->release = nullptr;
}

// Fills a schema or array with fill, which throws std::bad_alloc; false
// when memory ran out (no error set), the node released.
template <typename Node, typename Fill>
bool FillOrRelease(Node *node, Fill &&fill) {
  *node = Node{};
  // The node was zeroed first, so a null release in the handler means the failure came before the
  // top node was complete. If a deeper node failed, the top one is already set up, and releasing
  // it also releases the children filled so far.
  try {
    fill();
    return true;
  } catch (const std::exception &) {
    if (node->release != nullptr) {
      node->release(node);
    }
    return false;
  }
}

void ReleaseArray(ArrowArray *array) { ReleaseNode<ExportedArray>(array); }

// A schema owns its strings and its children, which a consumer may move
// out as it may an array's.
struct ExportedSchema {
  // The schema's format and name point into these strings, so they must stay unchanged until the
  // node is released.
  std::string format;
  std::string name;
  std::vector<ArrowSchema> child;
  std::vector<ArrowSchema *> children;
};

void ReleaseSchema(ArrowSchema *schema) {
  ReleaseNode<ExportedSchema>(schema);
}

// Fills schema with a node of n_children children, left for the caller to
// fill, and returns them. Throws std::bad_alloc, leaving schema released.
ArrowSchema *FillNode(std::string format, std::string name,
                      std::size_t n_children, ArrowSchema *schema) {
  *schema = ArrowSchema{};
  // The unique_ptr frees the node's contents if a step below throws. Ownership passes to
  // private_data only after the last step that can throw, together with the release function that
  // deletes it.
  std::unique_ptr<ExportedSchema> exported(new ExportedSchema);
  exported->format = std::move(format);
  exported->name = std::move(name);
  // Zeroed children have a null release, so a parent released before they are filled skips them.
  // The vector gets its full size before the loop takes addresses, because growing it later would
  // move the elements.
  exported->child.assign(n_children, ArrowSchema{});
  for (ArrowSchema &child : exported->child) {
    exported->children.push_back(&child);
  }
  // The pointers are taken only after the strings have reached their final place: a short string
  // may keep its characters inside the object, so moving it would change their address.
  schema->format = exported->format.c_str();
  schema->name = exported->name.c_str();
  schema->flags = ARROW_FLAG_NULLABLE;
  schema->n_children = static_cast<std::int64_t>(n_children);
  schema->children = n_children != 0 ? exported->children.data() : nullptr;
  schema->release = ReleaseSchema;
  schema->private_data = exported.release();
  return static_cast<ExportedSchema *>(schema->private_data)->child.data();
}

// Throws std::bad_alloc; a node filled before stays with its parent,
// which the caller releases.
void FillSchemaNodes(const ColumnValues &values, ArrowSchema *schema) {
  switch (values.type) {
    case ColumnValues::BOOLEAN:
      FillNode("b", "", 0, schema);
      return;
    case ColumnValues::INT64:
      FillNode("l", "", 0, schema);
      return;
    case ColumnValues::LIST_UTF8:
    case ColumnValues::LIST_BINARY:
    case ColumnValues::LIST_STRUCT:
    default:
      break;
  }
  // The type becomes a chain of nodes: the list, its item and, for records, one node per field. A
  // large LIST_STRUCT with two fields gives "+L", then "+s", then two nodes with the fields' own
  // formats. The one large flag sets both the list format and the string format, as both kinds of
  // offsets share a width.
  ArrowSchema *item = FillNode(values.large ? "+L" : "+l", "", 1, schema);
  if (values.type != ColumnValues::LIST_STRUCT) {
    const bool utf8 = values.type == ColumnValues::LIST_UTF8;
    FillNode(utf8 ? (values.large ? "U" : "u") : (values.large ? "Z" : "z"),
             "item", 0, item);
    return;
  }
  ArrowSchema *fields = FillNode("+s", "item", values.fields.size(), item);
  for (std::size_t f = 0; f < values.fields.size(); ++f) {
    FillNode(values.fields[f].format, values.fields[f].name, 0, &fields[f]);
  }
}

// False when memory ran out (no error set).
bool FillSchema(const ColumnValues &values, ArrowSchema *schema) {
  return FillOrRelease(schema, [&] { FillSchemaNodes(values, schema); });
}

// The 32-bit copy exists only once FinishLists has run and found the lists small enough, so that
// call has to come before an export.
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

// Fills array with a node of the given buffers and n_children children,
// left for the caller to fill, and returns them. Throws std::bad_alloc,
// leaving array released.
ArrowArray *FillArrayNode(const std::shared_ptr<ColumnValues> &values,
                          std::int64_t length, std::int64_t null_count,
                          std::vector<const void *> buffers,
                          std::size_t n_children, ArrowArray *array) {
  *array = ArrowArray{};
  // As in FillNode, the unique_ptr owns the contents until nothing more can throw. Each node
  // copies the shared_ptr, whose count is atomic, so nodes can drop their shares on different
  // threads.
  std::unique_ptr<ExportedArray> exported(new ExportedArray);
  exported->values = values;
  exported->buffers = std::move(buffers);
  exported->child.assign(n_children, ArrowArray{});
  for (ArrowArray &child : exported->child) {
    exported->children.push_back(&child);
  }
  array->length = length;
  array->null_count = null_count;
  array->n_buffers = static_cast<std::int64_t>(exported->buffers.size());
  array->buffers = exported->buffers.data();
  array->n_children = static_cast<std::int64_t>(n_children);
  array->children = n_children != 0 ? exported->children.data() : nullptr;
  array->release = ReleaseArray;
  array->private_data = exported.release();
  return static_cast<ExportedArray *>(array->private_data)->child.data();
}

// The nodes must have the same shape as those of FillSchemaNodes, since a consumer pairs the two
// trees by position. Buffers go in Arrow's order: validity, then offsets where there are any, then
// data.
void FillArrayNodes(const std::shared_ptr<ColumnValues> &values,
                    ArrowArray *array) {
  // An empty validity vector means that no entry is null, which Arrow lets an array express with a
  // null pointer.
  const void *validity =
      values->validity.empty() ? nullptr : values->validity.data();
  if (!values->IsList()) {
    // Arrow packs booleans eight to a byte, so the export uses bits, which PackBits fills, and not
    // the bytes that the buffer view and tolist() read.
    const void *data = values->type == ColumnValues::BOOLEAN
                           ? static_cast<const void *>(values->bits.data())
                           : static_cast<const void *>(values->values.data());
    FillArrayNode(values, values->length, values->null_count,
                  {validity, DataOrNothing(data)}, 0, array);
    return;
  }
  ArrowArray *item = FillArrayNode(values, values->length, values->null_count,
                                   {validity, ListOffsets(*values)}, 1, array);
  if (values->type != ColumnValues::LIST_STRUCT) {
    // Nulls exist only at the level of list entries. Items are counted by item_count rather than
    // length, and have neither nulls nor a validity buffer.
    FillArrayNode(values, values->item_count, 0,
                  {nullptr, ItemOffsets(*values),
                   DataOrNothing(values->item_data.data())},
                  0, item);
    return;
  }
  // A struct node has no data of its own, only a validity slot; the records' values are in its
  // children, each with item_count elements.
  ArrowArray *fields = FillArrayNode(values, values->item_count, 0, {nullptr},
                                     values->fields.size(), item);
  for (std::size_t f = 0; f < values->fields.size(); ++f) {
    FillArrayNode(values, values->item_count, 0,
                  {nullptr, DataOrNothing(values->fields[f].data.data())}, 0,
                  &fields[f]);
  }
}

// False when memory ran out (no error set).
bool FillArray(const std::shared_ptr<ColumnValues> &values,
               ArrowArray *array) {
  return FillOrRelease(array, [&] { FillArrayNodes(values, array); });
}

void DestroySchemaCapsule(PyObject *capsule) {
  auto *schema = static_cast<ArrowSchema *>(
      PyCapsule_GetPointer(capsule, "arrow_schema"));
  // A consumer that took the schema over has set release to null, and then only the empty struct
  // is left to delete.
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
  // Holding a share here keeps the values alive while the stream is open, even if the column
  // object is gone.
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
  // The stream signals its end by returning success with an array whose release is null.
  if (state->given) {
    *out = ArrowArray{};
    return 0;
  }
  if (!FillArray(state->values, out)) {
    return ENOMEM;
  }
  // Set only after the array was filled, so a call that ran out of memory can be repeated and
  // still get the data.
  state->given = true;
  return 0;
}

// Null tells the consumer that there is no message beyond the error code.
const char *StreamError(ArrowArrayStream *) { return nullptr; }

// An array already handed out has its own shares of the values and stays valid after the stream is
// released.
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
  // Binding is done only to reject wrong arguments; the bound value is dropped.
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
  // Once made, the capsule owns the schema, so a later failure needs no cleanup for it: dropping
  // the capsule runs DestroySchemaCapsule.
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
  // The tuple takes references of its own, and the two Refs then give up theirs.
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
  // One allocation may have succeeded where the other failed; deleting a null pointer does
  // nothing, so both are simply deleted.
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

// Splits the half into a sign bit, 5 exponent bits and 10 mantissa bits. For 0xC000 the exponent
// is 16 and the mantissa 0, so the magnitude is 1024 * 2^-9 = 2 and the result -2.
double HalfToDouble(std::uint16_t half) {
  const int exponent = (half >> 10) & 0x1F;
  const int mantissa = half & 0x3FF;
  double magnitude;
  if (exponent == 0) {
    // Subnormals have no implicit leading bit; the smallest, 0x0001, is 2^-24.
    magnitude = std::ldexp(mantissa, -24);
  } else if (exponent == 31) {
    magnitude = mantissa != 0 ? std::numeric_limits<double>::quiet_NaN()
                              : std::numeric_limits<double>::infinity();
  } else {
    // 1024 is the implicit leading bit above the mantissa, and 25 is the exponent bias of 15 plus
    // the 10 mantissa bits. 0x3C00 gives 1024 * 2^-10 = 1.
    magnitude = std::ldexp(mantissa + 1024, exponent - 25);
  }
  // Applying the sign last keeps negative zero: 0x8000 becomes -0.0.
  return (half & 0x8000) != 0 ? -magnitude : magnitude;
}

// Value j of a record field as unpack gives it; null with an error set.
PyObject *FieldValue(const StructField &field, std::int64_t j) {
  // Packed fields hold their lowest index in the lowest bit, so record 10 is bit 2 of byte 1.
  if (field.bits) {
    return PyBool_FromLong((field.data[j >> 3] >> (j & 7)) & 1);
  }
  const std::uint8_t *value =
      field.data.data() + static_cast<std::size_t>(j) * field.width;
  // The first letter of the Arrow format picks the reading. Values are copied out with memcpy
  // because a pointer into a byte array cannot be dereferenced as a wider type.
  switch (field.format[0]) {
    case 'w':
      return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(value),
                                       static_cast<Py_ssize_t>(field.width));
    case 'e': {
      std::uint16_t half;
      std::memcpy(&half, value, 2);
      return PyFloat_FromDouble(HalfToDouble(half));
    }
    case 'f': {
      float single;
      std::memcpy(&single, value, 4);
      return PyFloat_FromDouble(single);
    }
    case 'g': {
      double double_value;
      std::memcpy(&double_value, value, 8);
      return PyFloat_FromDouble(double_value);
    }
    default:
      break;
  }
  std::uint64_t bits = 0;
  // The copy fills the low bytes of a zeroed word, which takes a little-endian host. The width
  // must be from 1 to 8: more would overrun bits, and 0 would make the shift below 64, which is
  // undefined.
  std::memcpy(&bits, value, field.width);
  const int unused = static_cast<int>(64 - 8 * field.width);
  // Arrow writes signed integer formats in lower case and unsigned ones in upper case. A one-byte
  // 0xFF is shifted up and back by 56 bits to give -1 when signed, and stays 255 when unsigned.
  if (std::islower(static_cast<unsigned char>(field.format[0]))) {
    // Sign-extended from the field's width.
    const std::int64_t extended =
        static_cast<std::int64_t>(bits << unused) >> unused;
    return PyLong_FromLongLong(extended);
  }
  return PyLong_FromUnsignedLongLong(bits);
}

// Record j of a LIST_STRUCT column as a tuple; null with an error set.
PyObject *RecordItem(const ColumnValues &values, std::int64_t j) {
  Ref record(PyTuple_New(static_cast<Py_ssize_t>(values.fields.size())));
  if (!record) {
    return nullptr;
  }
  for (std::size_t f = 0; f < values.fields.size(); ++f) {
    PyObject *value = FieldValue(values.fields[f], j);
    if (value == nullptr) {
      return nullptr;
    }
    // The tuple takes over the reference to value. If a later field fails, dropping the Ref frees
    // the tuple and the values already stored.
    PyTuple_SET_ITEM(record.get(), static_cast<Py_ssize_t>(f), value);
  }
  return record.release();
}

// The items of list entry i, str, bytes or record tuples; null with an
// error set.
PyObject *ListEntry(const ColumnValues &values, std::int64_t i) {
  // Reads the 64-bit offsets, which stay in place whichever width an export uses. With offsets 0,
  // 2, 2, 5, entry 1 is an empty list and entry 2 holds items 2 to 4.
  const std::int64_t first = values.list_offsets[i];
  const std::int64_t count = values.list_offsets[i + 1] - first;
  Ref list(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!list) {
    return nullptr;
  }
  for (std::int64_t k = 0; k < count; ++k) {
    if (values.type == ColumnValues::LIST_STRUCT) {
      PyObject *record = RecordItem(values, first + k);
      if (record == nullptr) {
        return nullptr;
      }
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), record);
      continue;
    }
    const std::int64_t begin = values.item_offsets[first + k];
    const char *data = values.item_data.data() + begin;
    const Py_ssize_t size =
        static_cast<Py_ssize_t>(values.item_offsets[first + k + 1] - begin);
    // Bytes that are not valid UTF-8 raise an error here, which makes the whole tolist() call
    // fail.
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
    // Nulls are checked before the type, so the value stored under a null is never shown. A set
    // bit means valid, and an empty validity vector means that there are no nulls.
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
    // The list takes over one reference per item, which is why None is given an extra one above.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

Py_ssize_t Length(PyObject *self) {
  return static_cast<Py_ssize_t>(AsColumn(self)->values->length);
}

int GetBuffer(PyObject *self, Py_buffer *view, int flags) {
  // The buffer protocol wants a refused request to set an error, clear view->obj and return -1.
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
  // The view keeps pointers to these two fields, so they live in the object and not on the stack.
  // Later views write the same numbers again, which leaves earlier views intact as long as the
  // column's length does not change.
  column->shape = static_cast<Py_ssize_t>(values.length);
  column->stride = boolean ? 1 : 8;
  view->buf = const_cast<void *>(DataOrNothing(
      boolean ? static_cast<const void *>(values.bytes.data())
              : static_cast<const void *>(values.values.data())));
  // The view's reference keeps the object, and with it the values, alive until the consumer
  // releases the view.
  view->obj = self;
  Py_INCREF(self);
  view->len = column->shape * column->stride;
  view->readonly = 1;
  view->itemsize = column->stride;
  view->format = (flags & PyBUF_FORMAT)
                     ? const_cast<char *>(boolean ? "?" : "q")
                     : nullptr;
  view->ndim = 1;
  // Each flag is compared as a whole mask because PyBUF_STRIDES includes the bit of PyBUF_ND; a
  // plain nonzero test would take a request for the shape alone as one for strides.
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
  // Allocation may throw, and a C++ exception must not pass through the interpreter's C code, so
  // it runs inside RunNative.
  if (!RunNative([&] { values = std::make_shared<ColumnValues>(); })) {
    return nullptr;
  }
  values->type = ColumnValues::BOOLEAN;
  return NewArrowColumn(std::move(values));
}

void Dealloc(PyObject *self) {
  // tp_free returns only raw memory, so without this call the column's share of the values would
  // leak. Exports still in use hold other shares and are unaffected.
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
    // Rounds up to whole bytes, so 10 answers take 2. Starting from zero matters for the tail
    // loop, which only sets bits.
    bits.assign(static_cast<std::size_t>((length + 7) / 8), 0);
    std::int64_t i = 0;
    // Eight answers of 0 or 1 at a time: the product moves byte j's bit
    // to bit 56 + j, and no two partial products share a bit.
    for (; i + 8 <= length; i += 8) {
      std::uint64_t word = 0;
      for (int j = 0; j < 8; ++j) {
        word |= std::uint64_t{bytes[i + j]} << (8 * j);
      }
      // With only answers 0 and 3 set, word has bits 0 and 24; the product moves them to bits 56
      // and 59, and the top byte is 9, which has bits 0 and 3 set. This needs each byte to be
      // exactly 0 or 1, since other values would spill into neighboring answers.
      bits[i >> 3] =
          static_cast<std::uint8_t>((word * 0x0102040810204080u) >> 56);
    }
    for (; i < length; ++i) {
      bits[i >> 3] |= static_cast<std::uint8_t>(bytes[i] << (i & 7));
    }
  });
}

// Needs type to be set already, as it decides whether item offsets are kept. Offsets start with a
// single 0, so n entries end up with n + 1 of them and the last entry needs no special case;
// records are addressed by index and have no item offsets.
void ColumnValues::BeginLists() {
  validity.clear();
  null_count = 0;
  item_count = 0;
  for (StructField &field : fields) {
    field.data.clear();
  }
  list_offsets.assign(1, 0);
  item_offsets.assign(type == LIST_STRUCT ? 0 : 1, 0);
  item_data.clear();
  list_offsets32.clear();
  item_offsets32.clear();
  large = false;
}

// Adds to the entry that the next EndEntry closes. Adding "ab" and then "c" to an empty column
// leaves item offsets 0, 2, 3 and an item_count of 2.
void ColumnValues::AddItem(const char *data, std::size_t size) {
  item_data.insert(item_data.end(), data, data + size);
  item_offsets.push_back(static_cast<std::int64_t>(item_data.size()));
  ++item_count;
}

// Closes the entry made of the items added since the previous call, so entries have to be ended in
// order, null ones included; skipping one would shift the offsets of those after it. The index i
// only places the validity bit.
void ColumnValues::EndEntry(std::int64_t i, bool valid) {
  list_offsets.push_back(item_count);
  if (valid) {
    return;
  }
  if (validity.empty()) {
    // The bitmap is made at the first null with every bit set, which leaves the entries before it
    // valid. It is sized from length, which therefore has to be set by then.
    validity.assign(static_cast<std::size_t>((length + 7) / 8), 0xFF);
  }
  // For entry 10 this clears bit 2 of byte 1, a mask of 0xFB.
  validity[i >> 3] &= static_cast<std::uint8_t>(~(1u << (i & 7)));
  ++null_count;
}

void ColumnValues::FinishLists() {
  // No offsets at all means that BeginLists was never called; calling it now supplies the leading
  // 0 that even a list column without entries needs.
  if (list_offsets.empty()) {
    BeginLists();
  }
  const std::size_t most =
      static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  // The last offset equals the total, so the totals alone decide whether 32 bits are enough.
  // 2147483647 bytes of data still count as small, while the same number of items already goes
  // large.
  large = item_data.size() > most ||
          static_cast<std::uint64_t>(item_count) >= most;
  if (large) {
    return;
  }
  // The totals were checked above and offsets never decrease, so no value is cut off here. The
  // 64-bit originals stay, as ListEntry reads them.
  list_offsets32.assign(list_offsets.begin(), list_offsets.end());
  item_offsets32.assign(item_offsets.begin(), item_offsets.end());
}

bool InitArrowColumnType() {
  column_sequence.sq_length = Length;
  // There is no matching release function, because a view needs nothing undone beyond dropping its
  // reference to the object.
  column_buffer.bf_getbuffer = GetBuffer;
  Py_SET_REFCNT(reinterpret_cast<PyObject *>(&arrow_column_type), 1);
  arrow_column_type.tp_name = "zarvo.ArrowColumn";
  arrow_column_type.tp_basicsize = sizeof(ArrowColumnObject);
  // Without Py_TPFLAGS_BASETYPE Python code cannot subclass the type, so New may ignore the type
  // it is passed.
  arrow_column_type.tp_flags = Py_TPFLAGS_DEFAULT;
  arrow_column_type.tp_doc =
      "The answers of a batch query over an Arrow column: booleans or int64\n"
      "values, nulls where the query gives None. pyarrow.array(column),\n"
      "polars.Series(column) and other Arrow libraries take it without a\n"
      "copy; numpy.asarray(column) reads its values through the buffer\n"
      "protocol, one byte per boolean (numpy's bool), and 0 for a null.\n"
      "prefixes_many, BytesZARVO.get_many and RecordZARVO.get_many answer\n"
      "lists, list<utf8>, list<binary> or list<struct> (large_list of large\n"
      "types past what 32-bit offsets count), which have no buffer view.";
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
  // The memory from tp_alloc holds no constructed shared_ptr yet, so it is built in place; a plain
  // assignment would treat raw memory as a live object.
  new (&column->values) std::shared_ptr<ColumnValues>(std::move(values));
  column->shape = 0;
  column->stride = 1;
  return object;
}

}  // namespace zarvo_module
