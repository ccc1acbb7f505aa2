// Loading and pickling of BytesZARVO: loading renews the lookup
// enumerator, pickling carries the payload separator.

#include "classes/payload/bytes-class.h"
#include "images/image-loading.h"
#include "runtime/module-state.h"
#include "runtime/py-helpers.h"
#include "runtime/type-checks.h"

namespace zarvo_module {
namespace {

// Calls the method that follows BytesZARVO in the method resolution order
// of self's type, as super(BytesZARVO, self).name(argument) does.
PyObject *CallNextMethod(PyObject *self, PyObject *name, PyObject *argument) {
  // This is super(BytesZARVO, self) spelled through the C API; the closing nullptr ends the
  // argument list. Naming BytesZARVO rather than the type of self matters for subclasses: starting
  // from their own type would find the BytesZARVO method again and recurse.
  Ref next(PyObject_CallFunctionObjArgs(
      reinterpret_cast<PyObject *>(&PySuper_Type),
      reinterpret_cast<PyObject *>(BytesType()), self, nullptr));
  if (!next) {
    return nullptr;
  }
  Ref method(PyObject_GetAttr(next.get(), name));
  // The attribute comes back already bound to self, so the argument is the only one passed.
  return method ? CallPython(method.get(), &argument, 1) : nullptr;
}

// The loading step of the base, then a new lookup enumerator for the new
// dictionary and guide. A failed load leaves the enumerator as it was.
PyObject *LoadThenRenew(PyObject *self, PyObject *name, PyObject *argument) {
  // The base must load first, because the enumerator is built over the dictionary and guide it
  // leaves behind.
  Ref result(CallNextMethod(self, name, argument));
  if (!result) {
    return nullptr;
  }
  ZarvoObject *zarvo = AsZarvo(self);
  // A failure here reports an error although the base load has already succeeded; its result is
  // then dropped by the Ref.
  if (!BytesOperationsOf(zarvo).update_completer(zarvo)) {
    return nullptr;
  }
  return result.release();
}

// Passes dispatch as false, so an override that calls super().frombytes(data) reaches the native
// loading instead of being looked up again.
PyObject *FromBytesMethod(PyObject *self, PyObject *data) {
  if (!CheckArgumentType(data, &PyBytes_Type, "data")) {
    return nullptr;
  }
  return BytesFromBytes(AsZarvo(self), data, false);
}

PyObject *LoadMethod(PyObject *self, PyObject *path) {
  return LoadThenRenew(self, names.load, path);
}

PyObject *FromBufferMethod(PyObject *self, PyObject *buffer) {
  return LoadThenRenew(self, names.frombuffer, buffer);
}

PyObject *MmapMethod(PyObject *self, PyObject *path) {
  return LoadThenRenew(self, names.mmap, path);
}

PyObject *ReduceMethod(PyObject *self, PyObject *) {
  return ReduceBytes(self, nullptr);
}

}  // namespace

// With dispatch set, an override of frombytes decides the outcome and its result is returned as it
// stands; otherwise the native load and renewal run.
PyObject *BytesFromBytes(ZarvoObject *self, PyObject *data, bool dispatch) {
  PyObject *result;
  if (dispatch && CallOverride(self, names.frombytes, FromBytesMethod, &data,
                               1, &result)) {
    return result;
  }
  return LoadThenRenew(AsPyObject(self), names.frombytes, data);
}

// Builds the constructor arguments to pickle. A null fmt means the class takes no format:
// separator b"|" gives (None, False, b"|"), while fmt ">H" gives (">H", None, False, b"|"). A
// separator that is not bytes gives an empty tuple.
PyObject *BytesArguments(PyObject *self, PyObject *fmt) {
  PyObject *separator = AsBytes(self)->b_payload_separator;
  if (!PyBytes_Check(separator)) {
    return PyTuple_New(0);
  }
  if (fmt == nullptr) {
    return PyTuple_Pack(3, Py_None, Py_False, separator);
  }
  return PyTuple_Pack(4, fmt, Py_None, Py_False, separator);
}

PyObject *ReduceBytes(PyObject *self, PyObject *fmt) {
  Ref arguments(BytesArguments(self, fmt));
  if (!arguments) {
    return nullptr;
  }
  return ReduceWithArguments(self, arguments.get());
}

// A const array has internal linkage in C++ by default; extern makes the table visible to other
// sources. The null entry ends it.
extern const PyMethodDef kBytesPersistenceMethods[] = {
    {"frombytes", FromBytesMethod, METH_O,
     "BytesZARVO.frombytes(self, bytes data)\n\n"
     "Load ZARVO from bytes ``data``."},
    {"load", LoadMethod, METH_O,
     "BytesZARVO.load(self, path)\n\n"
     "Load ZARVO from a file."},
    {"frombuffer", FromBufferMethod, METH_O,
     "BytesZARVO.frombuffer(self, buffer)\n\n"
     "Load ZARVO from an object supporting the buffer protocol without\n"
     "copying it; the buffer is held until ZARVO is loaded again."},
    {"mmap", MmapMethod, METH_O,
     "BytesZARVO.mmap(self, path)\n\n"
     "Load ZARVO from a file mapped read-only into memory; the file\n"
     "must not be truncated or rewritten while it is mapped."},
    {"__reduce__", ReduceMethod, METH_NOARGS,
     "BytesZARVO.__reduce__(self)\n\n"
     "The pickled form carries the payload separator, so "
     "that\nunpickling and copying give an object that "
     "answers alike."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
