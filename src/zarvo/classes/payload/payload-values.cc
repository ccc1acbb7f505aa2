// values() and itervalues() of the payload classes: the payload of every
// entry below a prefix, in the order of items(); RecordZARVO's unpacked.

#include "classes/payload/bytes-class.h"
#include "classes/payload/payload-entries.h"
#include "classes/payload/record-class.h"
#include "runtime/argument-binding.h"
#include "runtime/module-state.h"

namespace zarvo_module {
namespace {

// Made from the current entry of a PayloadCursor (the generators) or a
// PayloadSnapshot (the lists).
struct PayloadEntry {
  // Make asks the source for a payload, so this entry declares that it needs one.
  static constexpr bool kWithPayload = true;
  template <typename Source>
  static PyObject *Make(Source *source) {
    // The new reference, or null with the error set, passes straight to the caller; the payload
    // stays the stored bytes.
    return source->Payload();
  }
};

// The payload unpacked with the object's struct, as items() unpacks it.
struct RecordEntry {
  static constexpr bool kWithPayload = true;
  template <typename Source>
  static PyObject *Make(Source *source) {
    // Ref owns the payload until the call below has returned, so it is released on success and on
    // failure alike.
    Ref payload(source->Payload());
    if (!payload) {
      return nullptr;
    }
    // struct_ is read again for each entry. Struct.unpack gives a tuple even for one field: with
    // the format "<H" the payload b"\x05\x00" becomes (5,). A payload whose length does not fit
    // the format raises struct.error, which leaves here as null.
    return PyObject_CallMethodOneArg(AsRecord(source->object())->struct_,
                                     names.unpack, payload.get());
  }
};

// The unnamed bool fills the place of RecordItems' dispatch flag, since CallWithPrefix takes
// functions of this shape. It is ignored: no override is looked up here, and the list is built
// natively whatever its value.
template <typename Entry>
PyObject *ListValues(ZarvoObject *self, PyObject *prefix, bool) {
  return ListPayloadEntries<Entry>(AsPyObject(self), prefix);
}

// IterateWithPrefix receives the address of a kind, so both are objects of static storage rather
// than locals of the methods. They differ only in the qualified name.
GeneratorKind bytes_itervalues_kind = {"itervalues", "BytesZARVO.itervalues",
                                       nullptr};
GeneratorKind record_itervalues_kind = {"itervalues", "RecordZARVO.itervalues",
                                        nullptr};

PyObject *BytesValuesMethod(PyObject *self, PyObject *const *args,
                            Py_ssize_t num_positional, PyObject *kwnames) {
  return CallWithPrefix("values", ListValues<PayloadEntry>, self, args,
                        num_positional, kwnames);
}

PyObject *BytesIterValuesMethod(PyObject *self, PyObject *const *args,
                                Py_ssize_t num_positional, PyObject *kwnames) {
  return IterateWithPrefix<PayloadEntry>(&bytes_itervalues_kind, self, args,
                                         num_positional, kwnames);
}

PyObject *RecordValuesMethod(PyObject *self, PyObject *const *args,
                             Py_ssize_t num_positional, PyObject *kwnames) {
  // The entry type is the only choice that differs from BytesValuesMethod: RecordEntry adds the
  // unpacking, while prefix handling and enumeration are shared.
  return CallWithPrefix("values", ListValues<RecordEntry>, self, args,
                        num_positional, kwnames);
}

PyObject *RecordIterValuesMethod(PyObject *self, PyObject *const *args,
                                 Py_ssize_t num_positional,
                                 PyObject *kwnames) {
  return IterateWithPrefix<RecordEntry>(&record_itervalues_kind, self, args,
                                        num_positional, kwnames);
}

}  // namespace

// A const object at namespace scope has internal linkage by default; extern lets other files name
// the array. The entry of nulls ends it.
extern const PyMethodDef kBytesValueMethods[] = {
    {"values", AsMethod(BytesValuesMethod), METH_FASTCALL | METH_KEYWORDS,
     "BytesZARVO.values(self, unicode prefix=u'') -> list\n\n"
     "The payloads of the entries below ``prefix``, in the order of\n"
     "items()."},
    {"itervalues", AsMethod(BytesIterValuesMethod),
     METH_FASTCALL | METH_KEYWORDS,
     "BytesZARVO.itervalues(self, unicode prefix=u'')\n\n"
     "The payloads of values(), one by one."},
    {nullptr, nullptr, 0, nullptr},
};

// InitRecordType adds these to RecordZARVO's methods. Its base is BytesType(), so for record
// objects they hide methods of the same name there.
extern const PyMethodDef kRecordValueMethods[] = {
    {"values", AsMethod(RecordValuesMethod), METH_FASTCALL | METH_KEYWORDS,
     "RecordZARVO.values(self, unicode prefix=u'') -> list\n\n"
     "The records of the entries below ``prefix``, unpacked, in the\n"
     "order of items()."},
    {"itervalues", AsMethod(RecordIterValuesMethod),
     METH_FASTCALL | METH_KEYWORDS,
     "RecordZARVO.itervalues(self, unicode prefix=u'')\n\n"
     "The records of values(), one by one."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
