// Persistence of ZARVO: the serialized object is the dictionary image.

#include <cerrno>
#include <string>

#include "replacing-file.h"

#include "classes/zarvo/zarvo-class.h"
#include "images/image-loading.h"
#include "images/image-streams.h"
#include "images/zero-copy.h"
#include "runtime/module-state.h"
#include "runtime/py-helpers.h"
#include "runtime/type-checks.h"

namespace zarvo_module {
namespace {

PyObject *ToBytesMethod(PyObject *self, PyObject *);
PyObject *FromBytesMethod(PyObject *self, PyObject *data);

PyObject *ToBytesMethod(PyObject *self, PyObject *) {
  return ZarvoToBytes(AsZarvo(self), false);
}

PyObject *FromBytesMethod(PyObject *self, PyObject *data) {
  if (!CheckArgumentType(data, &PyBytes_Type, "data")) {
    return nullptr;
  }
  return ZarvoFromBytes(AsZarvo(self), data, false);
}

// read and __setstate__: data must be exactly bytes (or None); it is loaded
// by the class's frombytes, a Python override included. Returns None.
PyObject *LoadBytesThroughTable(PyObject *self, PyObject *data) {
  if (!CheckExactOrNone(data, &PyBytes_Type, "bytes")) {
    return nullptr;
  }
  ZarvoObject *zarvo = AsZarvo(self);
  Ref result(OperationsOf(zarvo).frombytes(zarvo, data, true));
  if (!result) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject *ReadMethod(PyObject *self, PyObject *file) {
  Ref read(PyObject_GetAttr(file, names.read));
  Ref data(read ? CallPython(read.get(), nullptr, 0) : nullptr);
  if (!data) {
    return nullptr;
  }
  return LoadBytesThroughTable(self, data.get());
}

// Hands data to write until all of it is taken: a write may take less than
// it is given (a raw file at a size limit, a socket) and says how much it
// took. A write that takes nothing or does not say how much raises
// OSError, so that a truncated image is never reported as saved.
bool WriteFully(PyObject *write, PyObject *data) {
  const Py_ssize_t size = PyBytes_GET_SIZE(data);
  Ref view;
  Py_ssize_t done = 0;
  do {
    Ref rest;
    if (done != 0) {
      if (!view && !(view = Ref(PyMemoryView_FromObject(data)))) {
        return false;
      }
      rest = Ref(PySequence_GetSlice(view.get(), done, size));
      if (!rest) {
        return false;
      }
    }
    PyObject *chunk = done == 0 ? data : rest.get();
    Ref result(CallPython(write, &chunk, 1));
    if (!result) {
      return false;
    }
    if (!PyLong_Check(result.get())) {
      PyErr_Format(PyExc_OSError,
                   "write() returned %.200s instead of the number of bytes "
                   "written",
                   Py_TYPE(result.get())->tp_name);
      return false;
    }
    const Py_ssize_t count = PyLong_AsSsize_t(result.get());
    if (count == -1 && PyErr_Occurred()) {
      return false;
    }
    if (count < 0 || count > size - done) {
      PyErr_Format(PyExc_OSError,
                   "write() reported %zd bytes written of %zd given", count,
                   size - done);
      return false;
    }
    if (count == 0 && done < size) {
      PyErr_Format(PyExc_OSError,
                   "write() wrote nothing; %zd of %zd bytes left unwritten",
                   size - done, size);
      return false;
    }
    done += count;
  } while (done < size);
  return true;
}

PyObject *WriteMethod(PyObject *self, PyObject *file) {
  Ref write(PyObject_GetAttr(file, names.write));
  if (!write) {
    return nullptr;
  }
  ZarvoObject *zarvo = AsZarvo(self);
  Ref data(OperationsOf(zarvo).tobytes(zarvo, true));
  if (!data) {
    return nullptr;
  }
  if (!WriteFully(write.get(), data.get())) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject *LoadMethod(PyObject *self, PyObject *path) {
  return LoadFromFile(AsZarvo(self), path, kZarvoImages);
}

// Leaves the context of a file opened by save, the way a with statement
// does: an exception from the body is passed to __exit__, which may
// swallow it.
bool ExitContext(PyObject *exit, bool body_failed) {
  if (!body_failed) {
    Ref result(PyObject_CallFunctionObjArgs(exit, Py_None, Py_None, Py_None,
                                            nullptr));
    return static_cast<bool>(result);
  }
  PyObject *type;
  PyObject *value;
  PyObject *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) {
    PyException_SetTraceback(value, traceback);
  }
  Ref result(PyObject_CallFunctionObjArgs(exit, type, value ? value : Py_None,
                                          traceback ? traceback : Py_None,
                                          nullptr));
  const int swallow = result ? PyObject_IsTrue(result.get()) : -1;
  if (swallow == 0) {
    PyErr_Restore(type, value, traceback);
    return false;
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(traceback);
  return swallow > 0;
}

// save to a file descriptor, as open() takes one: written in place, as a
// file that is already open cannot be replaced.
PyObject *SaveToDescriptor(PyObject *self, PyObject *descriptor) {
  Ref builtins(PyImport_ImportModule("builtins"));
  if (!builtins) {
    return nullptr;
  }
  Ref open(PyObject_GetAttrString(builtins.get(), "open"));
  if (!open) {
    return nullptr;
  }
  Ref manager(PyObject_CallFunction(open.get(), "Os", descriptor, "wb"));
  if (!manager) {
    return nullptr;
  }
  Ref exit(PyObject_GetAttr(manager.get(), names.exit));
  if (!exit) {
    return nullptr;
  }
  Ref file(PyObject_CallMethodNoArgs(manager.get(), names.enter));
  if (!file) {
    return nullptr;
  }
  Ref written(PyObject_CallMethodOneArg(self, names.write, file.get()));
  if (!ExitContext(exit.get(), !written)) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject *RaiseFileError(const zarvodic::ReplacingFile &file) {
  Ref name(PyUnicode_DecodeFSDefaultAndSize(
      file.error_path().data(),
      static_cast<Py_ssize_t>(file.error_path().size())));
  if (!name) {
    return nullptr;
  }
  errno = file.error_number();
  return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.get());
}

// A Python file object writing to descriptor, which it leaves open.
PyObject *OpenBinaryWriter(int descriptor) {
  Ref builtins(PyImport_ImportModule("builtins"));
  Ref open(builtins ? PyObject_GetAttrString(builtins.get(), "open")
                    : nullptr);
  Ref arguments(open ? Py_BuildValue("(is)", descriptor, "wb") : nullptr);
  Ref keywords(arguments ? Py_BuildValue("{sO}", "closefd", Py_False)
                         : nullptr);
  if (!keywords) {
    return nullptr;
  }
  return PyObject_Call(open.get(), arguments.get(), keywords.get());
}

// Writes the object through its write method (a Python override included)
// into a new file beside the target, and renames that over the target only
// once it is complete and on disk: a failure at any point leaves the old
// file as it was, and an object mapping the old file keeps its contents.
PyObject *SaveMethod(PyObject *self, PyObject *path) {
  if (PyLong_Check(path)) {
    return SaveToDescriptor(self, path);
  }
  std::string name;
  if (!ImageFileName(path, &name)) {
    return nullptr;
  }
  zarvodic::ReplacingFile file;
  bool created;
  Py_BEGIN_ALLOW_THREADS created = file.Create(name);
  Py_END_ALLOW_THREADS if (!created) { return RaiseFileError(file); }
  Ref stream(OpenBinaryWriter(file.descriptor()));
  if (!stream) {
    return nullptr;
  }
  Ref write(PyObject_GetAttr(self, names.write));
  PyObject *argument = stream.get();
  Ref written(write ? CallPython(write.get(), &argument, 1) : nullptr);
  {
    // Closing flushes the stream's buffer; the first error is the one
    // reported.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    Ref closed(PyObject_CallMethod(stream.get(), "close", nullptr));
    if (type != nullptr) {
      PyErr_Restore(type, value, traceback);
      return nullptr;
    }
    if (!written || !closed) {
      return nullptr;
    }
  }
  bool committed;
  Py_BEGIN_ALLOW_THREADS committed = file.Commit();
  Py_END_ALLOW_THREADS if (!committed) { return RaiseFileError(file); }
  Py_RETURN_NONE;
}

PyObject *ReduceMethod(PyObject *self, PyObject *) {
  Ref arguments(PyTuple_New(0));
  if (!arguments) {
    return nullptr;
  }
  return ReduceWithArguments(self, arguments.get());
}

PyObject *SetStateMethod(PyObject *self, PyObject *state) {
  return LoadBytesThroughTable(self, state);
}

}  // namespace

PyObject *ZarvoToBytes(ZarvoObject *self, bool dispatch) {
  if (dispatch) {
    Override override;
    if (!override.Find(self, names.tobytes, ToBytesMethod)) {
      return nullptr;
    }
    if (override.method() != nullptr) {
      return CheckBytesResult(override.Call(nullptr, 0));
    }
  }
  return ImagesToBytes(self->dct);
}

PyObject *ZarvoFromBytes(ZarvoObject *self, PyObject *data, bool dispatch) {
  if (dispatch) {
    Override override;
    if (!override.Find(self, names.frombytes, FromBytesMethod)) {
      return nullptr;
    }
    if (override.method() != nullptr) {
      return override.Call(&data, 1);
    }
  }
  return LoadFromBytes(self, data, kZarvoImages);
}

extern const PyMethodDef kPersistenceMethods[] = {
    {"tobytes", ToBytesMethod, METH_NOARGS,
     "ZARVO.tobytes(self) -> bytes\n\n"
     "Return raw ZARVO content as bytes."},
    {"frombytes", FromBytesMethod, METH_O,
     "ZARVO.frombytes(self, bytes data)\n\n"
     "Load ZARVO from bytes ``data``."},
    {"read", ReadMethod, METH_O,
     "ZARVO.read(self, f)\n\n"
     "Load ZARVO from a file-like object."},
    {"write", WriteMethod, METH_O,
     "ZARVO.write(self, f)\n\n"
     "Write ZARVO to a file-like object."},
    {"load", LoadMethod, METH_O,
     "ZARVO.load(self, path)\n\nLoad ZARVO from a file."},
    {"save", SaveMethod, METH_O,
     "ZARVO.save(self, path)\n\nSave ZARVO to a file."},
    {"__reduce__", ReduceMethod, METH_NOARGS, "ZARVO.__reduce__(self)"},
    {"__setstate__", SetStateMethod, METH_O,
     "ZARVO.__setstate__(self, state)"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
