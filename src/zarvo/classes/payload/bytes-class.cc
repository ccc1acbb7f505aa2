// The class BytesZARVO: a read-only mapping from unicode keys to lists of
// byte payloads, every (key, payload) pair stored as one raw key of a
// CompletionZARVO.

#include "classes/payload/bytes-class.h"

#include <memory>
#include <new>

#include "batch/batch-queries.h"
#include "runtime/argument-binding.h"
#include "runtime/class-registry.h"
#include "runtime/method-table.h"
#include "runtime/module-state.h"
#include "runtime/native-errors.h"
#include "runtime/py-helpers.h"
#include "runtime/type-checks.h"

namespace zarvo_module {
namespace {

// Readies the Python type and manages the life of its objects. InitBytesType fills the operation
// and method tables, then hands them to ReadyNativeClass. An object leaves BytesNew with no usable
// separator and no enumerator; BytesInit binds the arguments, and InitializeBytes stores the
// separator, passes the pairs as raw keys to the next constructor and finally renews the
// enumerator. That order matters, because raw keys contain the separator and the enumerator is
// built over the finished dictionary and guide.
PyTypeObject bytes_type;
BytesOperations bytes_table;
MethodTable<28> bytes_methods;
PySequenceMethods bytes_sequence;
PyMappingMethods bytes_mapping;

const char BYTES_DOC[] =
    "BytesZARVO(arg=None, input_is_sorted=False, bytes "
    "payload_separator=PAYLOAD_SEPARATOR)\n\n"
    "    ZARVO that stores extra binary payload in its keys.\n"
    "    There can be several payloads for the same key.\n\n"
    "    It can be used as a read-only mapping from unicode keys\n"
    "    to lists of bytes objects.\n";

const char INIT_DOC[] =
    "\n        ``arg`` must be an iterable of tuples (unicode_key, "
    "bytes_payload).\n";

void FillTable(BytesOperations *table) {
  // The inherited operations are copied first, so that the assignments below replace b_has_key,
  // frombytes, has_value and keys. Copied last, they would undo those four.
  static_cast<CompletionOperations &>(*table) = CompletionTable();
  table->b_has_key = BytesBHasKey;
  table->frombytes = BytesFromBytes;
  table->has_value = BytesHasValue;
  table->keys = BytesKeys;
  table->raw_key = BytesRawKey;
  table->update_completer = BytesUpdateCompleter;
  table->get = BytesGet;
  table->follow_key = BytesFollowKey;
  table->get_value = BytesGetValue;
  table->unpack_payloads = BytesUnpackPayloads;
  table->b_get_value = BytesBGetValue;
  table->items = BytesItems;
  table->find_similar_items = BytesFindSimilarItems;
  table->similar_items = BytesSimilarItems;
  table->find_similar_item_values = BytesFindSimilarItemValues;
  table->similar_item_values = BytesSimilarItemValues;
}

// The byte of a one-byte separator, with the messages of ord().
bool SeparatorByte(PyObject *separator, zarvodic::CharType *byte) {
  // None is turned away first, because PyBytes_GET_SIZE reads its argument as a bytes object
  // without checking it.
  if (separator == Py_None) {
    PyErr_Format(PyExc_TypeError,
                 "ord() expected string of length 1, but %.200s found",
                 Py_TYPE(separator)->tp_name);
    return false;
  }
  // An empty separator fails as well as a long one: b"" reports length 0 and b"ab" length 2. On
  // failure *byte is left as it was.
  if (PyBytes_GET_SIZE(separator) != 1) {
    PyErr_Format(PyExc_TypeError,
                 "ord() expected a character, but string of length %zd found",
                 PyBytes_GET_SIZE(separator));
    return false;
  }
  *byte = PyBytes_AS_STRING(separator)[0];
  return true;
}

int BytesInit(PyObject *self, PyObject *args, PyObject *kwargs) {
  static const char *const argument_names[] = {"arg", "input_is_sorted",
                                               "payload_separator"};
  static const Signature signature = {"__init__", argument_names, 3, 0};
  PyObject *values[3];
  if (!BindArguments(signature, args, kwargs, values)) {
    return -1;
  }
  // An omitted separator arrives as null and takes the module's default. An explicit None is not
  // replaced by that default.
  PyObject *separator =
      values[2] != nullptr ? values[2] : module_state.payload_separator;
  if (!CheckArgumentType(separator, &PyBytes_Type, "payload_separator")) {
    return -1;
  }
  return InitializeBytes(self, values[0] ? values[0] : Py_None,
                         values[1] ? values[1] : Py_False, separator);
}

PyObject *InitMethod(PyObject *self, PyObject *args, PyObject *kwargs) {
  if (BytesInit(self, args, kwargs) < 0) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

// METH_COEXIST lets this entry take the place of the __init__ wrapper that Python would otherwise
// derive from the type's init slot.
const PyMethodDef kInitMethods[] = {
    {"__init__",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)(void)>(InitMethod)),
     METH_VARARGS | METH_KEYWORDS | METH_COEXIST, INIT_DOC},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject *BytesType() { return &bytes_type; }
const BytesOperations &BytesTable() { return bytes_table; }

PyObject *BytesNew(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
  PyObject *object = CompletionNew(type, args, kwargs);
  if (object != nullptr) {
    BytesObject *self = AsBytes(object);
    // The field owns a real reference from the start, so InitializeBytes can swap it and
    // BytesDealloc can drop it without a special case for an object never constructed.
    Py_INCREF(Py_None);
    self->b_payload_separator = Py_None;
    self->c_payload_separator = 0;
    // Python's allocation runs no C++ constructors, so the pointer is constructed in place here
    // and destroyed by hand in BytesDealloc.
    new (&self->completer) std::unique_ptr<zarvodic::Completer>();
  }
  return object;
}

void BytesDealloc(PyObject *object) {
  BytesObject *self = AsBytes(object);
  // The fields added by this class go first, because CompletionDealloc releases the object itself
  // and self must not be used after it.
  self->completer.~unique_ptr();
  Py_CLEAR(self->b_payload_separator);
  CompletionDealloc(object);
}

int InitializeBytes(PyObject *object, PyObject *arg, PyObject *input_is_sorted,
                    PyObject *payload_separator) {
  BytesObject *self = AsBytes(object);
  // None stands for no pairs. Otherwise a reference of its own keeps arg alive until the
  // constructor returns.
  Ref pairs(arg == Py_None ? PyList_New(0) : Ref::Borrow(arg).release());
  if (!pairs) {
    return -1;
  }
  // The new reference is taken before the old one is dropped, so a repeated __init__ with the same
  // separator object cannot free it.
  Py_INCREF(payload_separator);
  Py_SETREF(self->b_payload_separator, payload_separator);
  if (!SeparatorByte(payload_separator, &self->c_payload_separator)) {
    return -1;
  }
  // The sequence is lazy: raw keys are made while the next __init__ consumes it, so both separator
  // fields must be set by now.
  Ref raw_keys(NewRawKeySequence(object, pairs.get()));
  if (!raw_keys ||
      CallNextInit(&bytes_type, object, raw_keys.get(), input_is_sorted) < 0) {
    return -1;
  }
  // Going through the object's table lets a class with its own table supply another
  // update_completer. Its bool becomes the 0 or -1 of an init function.
  return BytesOperationsOf(self).update_completer(self) ? 0 : -1;
}

bool BytesUpdateCompleter(ZarvoObject *object) {
  BytesObject *self = AsBytes(object);
  // The old enumerator is dropped before a new one is made. If that fails, the field stays null
  // and a later lookup makes one for itself.
  self->completer.reset();
  return RunNative([&] {
    self->completer =
        std::make_unique<zarvodic::Completer>(self->dct, self->guide);
  });
}

bool InitBytesType() {
  FillTable(&bytes_table);
  // The first group that cannot be added stops the setup, before the type is readied.
  if (!bytes_methods.Add(kInitMethods) || !bytes_methods.Add(kRawKeyMethods) ||
      !bytes_methods.Add(kBytesLookupMethods) ||
      !bytes_methods.Add(kBytesEnumerationMethods) ||
      !bytes_methods.Add(kBytesValueMethods) ||
      !bytes_methods.Add(kBytesSimilarMethods) ||
      !bytes_methods.Add(kBytesPersistenceMethods) ||
      !bytes_methods.Add(kBytesBatchMethods)) {
    return false;
  }

  bytes_sequence.sq_contains = ZarvoContains;
  bytes_sequence.sq_item = BytesItem;
  bytes_sequence.sq_length = BytesLength;
  // The definition below has no entry for tp_iter, so it is set on the type directly, before
  // ReadyNativeClass runs.
  bytes_type.tp_iter = BytesIter;
  bytes_mapping.mp_subscript = BytesSubscript;

  // The type goes on pointing at the sequence and mapping structs, which is why they are globals
  // and not locals of this function.
  const NativeClassDef def = {"zarvo.BytesZARVO", BYTES_DOC,
                              CompletionType(),   sizeof(BytesObject),
                              BytesNew,           BytesInit,
                              BytesDealloc,       bytes_methods.defs(),
                              &bytes_sequence,    &bytes_mapping,
                              &bytes_table};
  return ReadyNativeClass(&bytes_type, def);
}

}  // namespace zarvo_module
