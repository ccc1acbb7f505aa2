// Persistence of ZARVO: the serialized object is the dictionary image.

#include <fstream>
#include <istream>

#include "classes/zarvo/zarvo-class.h"
#include "images/image-loading.h"
#include "images/image-streams.h"
#include "images/zero-copy.h"
#include "runtime/module-state.h"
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
  Ref data(PyObject_CallMethodNoArgs(file, names.read));
  if (!data) {
    return nullptr;
  }
  return LoadBytesThroughTable(self, data.get());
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
  Ref result(PyObject_CallOneArg(write.get(), data.get()));
  if (!result) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject *LoadMethod(PyObject *self, PyObject *path) {
  return LoadFromFile(AsZarvo(self), path, ReadZarvoImages);
}

// Leaves the context of a file opened by save, the way a with statement
// does: an exception from the body is passed to __exit__, which may
// swallow it.
bool ExitContext(PyObject *exit, bool body_failed) {
  if (!body_failed) {
    Ref result(
        PyObject_CallFunctionObjArgs(exit, Py_None, Py_None, Py_None, nullptr));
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
  Ref result(PyObject_CallFunctionObjArgs(
      exit, type, value ? value : Py_None, traceback ? traceback : Py_None,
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

PyObject *SaveMethod(PyObject *self, PyObject *path) {
  Ref builtins(PyImport_ImportModule("builtins"));
  if (!builtins) {
    return nullptr;
  }
  Ref open(PyObject_GetAttrString(builtins.get(), "open"));
  if (!open) {
    return nullptr;
  }
  Ref manager(PyObject_CallFunction(open.get(), "Os", path, "wb"));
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

bool ReadZarvoImages(ZarvoObject *self, std::istream *input) {
  return ReadDictionaryImage(self, input, "Invalid data format");
}

PyObject *ZarvoToBytes(ZarvoObject *self, bool dispatch) {
  if (dispatch) {
    Override override;
    if (!override.Find(self, names.tobytes, ToBytesMethod)) {
      return nullptr;
    }
    if (override.method() != nullptr) {
      return CheckBytesResult(PyObject_CallNoArgs(override.method()));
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
      return PyObject_CallOneArg(override.method(), data);
    }
  }
  return LoadFromBytes(self, data, ReadZarvoImages);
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
