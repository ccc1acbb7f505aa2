// The class RecordZARVO: a BytesZARVO whose payloads are records packed with
// one struct format, fixed at construction; lookups and pair enumeration
// unpack them into tuples.

#include "classes/payload/record-class.h"

#include "batch/batch-queries.h"
#include "classes/payload/payload-entries.h"
#include "images/image-loading.h"
#include "runtime/argument-binding.h"
#include "runtime/class-registry.h"
#include "runtime/converted-sequence.h"
#include "runtime/method-table.h"
#include "runtime/module-state.h"
#include "runtime/type-checks.h"

namespace zarvo_module {
namespace {

PyTypeObject record_type;
// The type definition takes the address of this table and ZarvoNew keeps such a pointer in the
// object, so the table must stay in place as long as objects exist.
BytesOperations record_table;
// Python's method descriptors point into the definitions rather than copying them, so this storage
// must outlive the type.
MethodTable<8> record_methods;

const char RECORD_DOC[] =
    "RecordZARVO(fmt, arg=None, input_is_sorted=False, bytes "
    "payload_separator=PAYLOAD_SEPARATOR)\n\n"
    "    ZARVO that stores binary payload in its keys; there can be\n"
    "    several payloads for the same key.\n\n"
    "    The payload format must be defined at creation time using the\n"
    "    ``fmt`` constructor argument; it has the same meaning as the\n"
    "    ``fmt`` argument of the functions of the ``struct`` module; see\n"
    "    https://docs.python.org/3/library/struct.html#format-strings\n"
    "    for the format strings.\n\n"
    "    RecordZARVO is a read-only mapping from unicode keys\n"
    "    to lists of tuples with the same structure.\n";

const char INIT_DOC[] =
    "\n        ``arg`` must be an iterable of tuples (unicode_key, "
    "data_tuple).\n"
    "        Data tuples are converted to bytes with\n"
    "        ``struct.pack(fmt, *data_tuple)``.\n";

// Returns a new reference, or null with the error set. On an object whose constructor has not run
// struct_ is None, and the lookup of the method fails with an AttributeError instead of touching a
// null pointer.
PyObject *Unpack(PyObject *self, PyObject *payload) {
  return PyObject_CallMethodOneArg(AsRecord(self)->struct_, names.unpack,
                                   payload);
}

// Each element d of the constructor's argument gives (d[0], pack(*d[1]))
// with the object's struct; pack is looked up for every record.
struct PackedPairOfElement {
  // Each step runs only if the one before it succeeded, so the single test of values covers a
  // failure in key, data or values. With the format "<H", the element ("foo", (5,)) gives ("foo",
  // b"\x05\x00").
  static PyObject *Make(PyObject *object, PyObject *element) {
    Ref key(ElementItem(element, 0));
    Ref data(key ? ElementItem(element, 1) : nullptr);
    // The record may be any iterable, such as a list; PyObject_Call needs its fields as an
    // argument tuple.
    Ref values(data ? PySequence_Tuple(data.get()) : nullptr);
    if (!values) {
      return nullptr;
    }
    Ref pack(PyObject_GetAttr(AsRecord(object)->struct_, names.pack));
    Ref packed(pack ? PyObject_Call(pack.get(), values.get(), nullptr)
                    : nullptr);
    if (!packed) {
      return nullptr;
    }
    return PyTuple_Pack(2, key.get(), packed.get());
  }
};

GeneratorKind packed_pairs_kind = {
    "<genexpr>", "RecordZARVO.__init__.<locals>.<genexpr>", nullptr};

// The order matters: the arguments are checked and the struct is made first, then the struct is
// stored, and only then are the pairs wrapped for conversion, because PackedPairOfElement reads
// struct_ from the object. InitializeBytes gets pairs of key and bytes and needs to know nothing
// of records.
int RecordInit(PyObject *self, PyObject *args, PyObject *kwargs) {
  static const char *const argument_names[] = {"fmt", "arg", "input_is_sorted",
                                               "payload_separator"};
  // Four names, of which the first is required: after binding, values[0] is set, while the other
  // three may be null and get their defaults below.
  static const Signature signature = {"__init__", argument_names, 4, 1};
  PyObject *values[4];
  if (!BindArguments(signature, args, kwargs, values)) {
    return -1;
  }
  PyObject *separator =
      values[3] != nullptr ? values[3] : module_state.payload_separator;
  if (!CheckArgumentType(separator, &PyBytes_Type, "payload_separator")) {
    return -1;
  }
  // A bytes format is taken as struct takes it; anything else as its text.
  Ref format(PyBytes_Check(values[0]) ? Ref::Borrow(values[0])
                                      : Ref(PyObject_Str(values[0])));
  // A format that struct refuses fails here, before the object is changed, so an earlier struct_
  // stays in place.
  Ref record_struct(
      format ? PyObject_CallMethodOneArg(module_state.struct_module,
                                         names.struct_class, format.get())
             : nullptr);
  if (!record_struct) {
    return -1;
  }
  // Py_SETREF stores the new struct before it releases the old one, so Python code run by that
  // release finds a valid struct_.
  Py_SETREF(AsRecord(self)->struct_, record_struct.release());
  // A missing arg and None both mean no entries. Borrow followed by release turns the borrowed
  // argument into an owned reference, so both branches hand Ref a pointer it may release.
  Ref pairs(values[1] == nullptr || values[1] == Py_None
                ? PyList_New(0)
                : Ref::Borrow(values[1]).release());
  if (!pairs) {
    return -1;
  }
  // self is passed along because the conversion packs with the object's struct, which must be set
  // by now.
  Ref packed_pairs(NewConvertedSequence<PackedPairOfElement>(
      &packed_pairs_kind, self, pairs.get()));
  if (!packed_pairs) {
    return -1;
  }
  return InitializeBytes(self, packed_pairs.get(),
                         values[2] ? values[2] : Py_False, separator);
}

// Turns the status of RecordInit into what a Python method returns: None, or null with the error
// set.
PyObject *InitMethod(PyObject *self, PyObject *args, PyObject *kwargs) {
  if (RecordInit(self, args, kwargs) < 0) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

// struct_ starts as None, not null, so an object whose __init__ never ran can still be traversed,
// pickled and released. RecordArguments recognises that state by comparing with None.
PyObject *RecordNew(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
  PyObject *object = BytesNew(type, args, kwargs);
  if (object != nullptr) {
    Py_INCREF(Py_None);
    AsRecord(object)->struct_ = Py_None;
  }
  return object;
}

void RecordDealloc(PyObject *object) {
  // The object leaves the collector's list first; otherwise a collection started while struct_ is
  // being released could traverse a half-destroyed object.
  PyObject_GC_UnTrack(object);
  // Releasing the struct may run Python code; a pending exception is kept.
  PyObject *type;
  PyObject *value;
  PyObject *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  Py_CLEAR(AsRecord(object)->struct_);
  PyErr_Restore(type, value, traceback);
  // The base's release comes last, since struct_ lies in the same object and must be dropped while
  // the memory is still there.
  BytesDealloc(object);
}

int RecordTraverse(PyObject *object, visitproc visit, void *arg) {
  // Py_VISIT returns from this function at once when the visitor gives a nonzero result.
  Py_VISIT(AsRecord(object)->struct_);
  return 0;
}

// Breaks a cycle through struct_ by putting None in its place rather than null, so code that still
// reaches the object gets a Python error and not a crash. Py_SETREF takes over a reference, hence
// the increment before it.
int RecordClear(PyObject *object) {
  Py_INCREF(Py_None);
  Py_SETREF(AsRecord(object)->struct_, Py_None);
  return 0;
}

// (key, record) pairs.
struct KeyRecordEntry {
  static constexpr bool kWithPayload = true;
  template <typename Source>
  static PyObject *Make(Source *source) {
    // A failure at any step leaves the later Refs empty, so testing record alone covers all three.
    // PyTuple_Pack takes references of its own, and the Refs drop theirs on return.
    Ref key(source->Key());
    Ref payload(key ? source->Payload() : nullptr);
    Ref record(payload ? Unpack(source->object(), payload.get()) : nullptr);
    if (!record) {
      return nullptr;
    }
    return PyTuple_Pack(2, key.get(), record.get());
  }
};

// Each payload of the list unpacked into its record, in place.
bool RecordUnpackPayloads(ZarvoObject *self, PyObject *payloads) {
  // The size is read again on each pass because unpacking calls into Python. With the format "<H",
  // [b"\x01\x00", b"\x02\x00"] becomes [(1,), (2,)]. If a payload fails, those before it are
  // already replaced, so the list is of no use after false.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(payloads); ++i) {
    PyObject *record = Unpack(AsPyObject(self), PyList_GET_ITEM(payloads, i));
    if (record == nullptr) {
      return false;
    }
    // PyList_SetItem takes over the reference to record and releases the payload it replaces, so
    // nothing is released here.
    PyList_SetItem(payloads, i, record);
  }
  return true;
}

// Declared ahead because the two functions need each other: RecordItems compares against this
// method to tell an override from the native one, and this method passes RecordItems to
// CallWithPrefix.
PyObject *ItemsMethod(PyObject *self, PyObject *const *args,
                      Py_ssize_t num_positional, PyObject *kwnames);

// With dispatch set, a Python subclass's items() is tried first, and its result has to pass
// CheckListResult. Without it, or when CallOverride returns false, the pairs are enumerated
// natively.
PyObject *RecordItems(ZarvoObject *self, PyObject *prefix, bool dispatch) {
  PyObject *result;
  if (dispatch && CallOverride(self, names.items, AsMethod(ItemsMethod),
                               &prefix, 1, &result)) {
    return CheckListResult(result);
  }
  return ListPayloadEntries<KeyRecordEntry>(AsPyObject(self), prefix);
}

PyObject *ItemsMethod(PyObject *self, PyObject *const *args,
                      Py_ssize_t num_positional, PyObject *kwnames) {
  return CallWithPrefix("items", RecordItems, self, args, num_positional,
                        kwnames);
}

GeneratorKind iteritems_kind = {"iteritems", "RecordZARVO.iteritems", nullptr};

PyObject *IterItemsMethod(PyObject *self, PyObject *const *args,
                          Py_ssize_t num_positional, PyObject *kwnames) {
  return IterateWithPrefix<KeyRecordEntry>(&iteritems_kind, self, args,
                                           num_positional, kwnames);
}

// The format travels with the separator, so that unpickling and copying
// can call the class as its constructor requires.
PyObject *ReduceMethod(PyObject *self, PyObject *) {
  // An object never constructed gives an empty tuple, which is still a non-null Ref; only a real
  // error ends in null here.
  Ref arguments(RecordArguments(self));
  return arguments ? ReduceWithArguments(self, arguments.get()) : nullptr;
}

// METH_COEXIST lets the __init__ entry replace the wrapper Python would make for the tp_init slot,
// so the method shows INIT_DOC. RecordInit does the work on both routes.
const PyMethodDef kRecordMethods[] = {
    {"__init__",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)(void)>(InitMethod)),
     METH_VARARGS | METH_KEYWORDS | METH_COEXIST, INIT_DOC},
    {"items", AsMethod(ItemsMethod), METH_FASTCALL | METH_KEYWORDS,
     "RecordZARVO.items(self, unicode prefix=u'') -> list"},
    {"iteritems", AsMethod(IterItemsMethod), METH_FASTCALL | METH_KEYWORDS,
     "RecordZARVO.iteritems(self, unicode prefix=u'')"},
    {"__reduce__", ReduceMethod, METH_NOARGS,
     "RecordZARVO.__reduce__(self)\n\n"
     "The pickled form carries the record format and the "
     "payload\nseparator, so that unpickling and copying "
     "give an object\nthat answers alike."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject *RecordType() { return &record_type; }

// The format is read back from the struct object itself, so the object keeps no second copy that
// could disagree with it.
PyObject *RecordArguments(PyObject *self) {
  PyObject *record_struct = AsRecord(self)->struct_;
  if (record_struct == Py_None) {
    return PyTuple_New(0);
  }
  Ref format(PyObject_GetAttr(record_struct, names.format));
  return format ? BytesArguments(self, format.get()) : nullptr;
}

// The base table is copied whole before two entries are replaced; copying later would undo the
// replacements. The type is readied last, once its methods, slots and table are filled.
bool InitRecordType() {
  record_table = BytesTable();
  record_table.unpack_payloads = RecordUnpackPayloads;
  record_table.items = RecordItems;
  // The first list that cannot be added stops the chain, and the type is then not readied.
  if (!record_methods.Add(kRecordMethods) ||
      !record_methods.Add(kRecordValueMethods) ||
      !record_methods.Add(kRecordBatchMethods)) {
    return false;
  }

  // The collector's slots; the registry keeps these flags.
  record_type.tp_flags = Py_TPFLAGS_HAVE_GC;
  // A type with the collector's flag needs a traverse function when it is readied, so both slots
  // are set before ReadyNativeClass.
  record_type.tp_traverse = RecordTraverse;
  record_type.tp_clear = RecordClear;

  // The instance size is that of RecordObject, to leave room for struct_. The first null stands
  // where ZARVO passes its sequence methods: this class brings none of its own.
  const NativeClassDef def = {"zarvo.RecordZARVO",
                              RECORD_DOC,
                              BytesType(),
                              sizeof(RecordObject),
                              RecordNew,
                              RecordInit,
                              RecordDealloc,
                              record_methods.defs(),
                              nullptr,
                              nullptr,
                              &record_table};
  return ReadyNativeClass(&record_type, def);
}

}  // namespace zarvo_module
