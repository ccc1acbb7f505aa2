// Membership and sizes of ZARVO. `key in obj` and has_key on a str read the
// interpreter's cached UTF-8 form of the key and allocate nothing.

#include "classes/zarvo/zarvo-class.h"
#include "runtime/module-state.h"
#include "runtime/type-checks.h"

namespace zarvo_module {
namespace {

PyObject *HasKeyMethod(PyObject *self, PyObject *key);
PyObject *BHasKeyMethod(PyObject *self, PyObject *key);

// Turns the three-way answer of the functions below into a method result: -1 means an exception is
// already set, so nullptr passes it on.
PyObject *BoolOrError(int answer) {
  if (answer < 0) {
    return nullptr;
  }
  return PyBool_FromLong(answer);
}

PyObject *HasKeyMethod(PyObject *self, PyObject *key) {
  if (!CheckArgumentType(key, &PyUnicode_Type, "key")) {
    return nullptr;
  }
  // No dispatch: an override that calls this base method would otherwise be found again and
  // recurse without end.
  return BoolOrError(ZarvoHasKey(AsZarvo(self), key, false));
}

PyObject *BHasKeyMethod(PyObject *self, PyObject *key) {
  if (!CheckArgumentType(key, &PyBytes_Type, "key")) {
    return nullptr;
  }
  return BoolOrError(
      ZarvoBHasKey(AsZarvo(self), ByteKey::FromBytesOrNone(key), false));
}

PyObject *SizeMethod(PyObject *self, PyObject *) {
  return PyLong_FromSize_t(AsZarvo(self)->dct.size());
}

PyObject *TotalSizeMethod(PyObject *self, PyObject *) {
  return PyLong_FromSize_t(AsZarvo(self)->dct.total_size());
}

PyObject *FileSizeMethod(PyObject *self, PyObject *) {
  return PyLong_FromSize_t(AsZarvo(self)->dct.file_size());
}

}  // namespace

int ZarvoHasKey(ZarvoObject *self, PyObject *key, bool dispatch) {
  if (dispatch) {
    Override override;
    // Find fails only with -1 to report; a null method() after it succeeds means there is no
    // override to call, and the native lookup goes on.
    if (!override.Find(self, names.has_key, HasKeyMethod)) {
      return -1;
    }
    if (override.method() != nullptr) {
      return BoolResult(override.Call(&key, 1));
    }
  }
  // Tested before the conversion, which accepts only str and would raise its own error for None.
  if (key == Py_None) {
    RaiseNoneEncode();
    return -1;
  }
  Py_ssize_t size;
  // The buffer belongs to key, so it is valid only while key lives. A str with lone surrogates has
  // no UTF-8 form and ends here with -1.
  const char *data = PyUnicode_AsUTF8AndSize(key, &size);
  if (data == nullptr) {
    return -1;
  }
  // Dispatches even when has_key itself did not, so that a subclass that overrides only b_has_key
  // also answers for str keys.
  return OperationsOf(self).b_has_key(self, ByteKey::FromBuffer(data, size),
                                      true);
}

int ZarvoBHasKey(ZarvoObject *self, const ByteKey &key, bool dispatch) {
  if (dispatch) {
    Override override;
    if (!override.Find(self, names.b_has_key, BHasKeyMethod)) {
      return -1;
    }
    if (override.method() != nullptr) {
      // An override takes a Python object, not a ByteKey; the Ref keeps it alive through the call.
      Ref key_object(key.NewObject());
      if (!key_object) {
        return -1;
      }
      PyObject *argument = key_object.get();
      return BoolResult(override.Call(&argument, 1));
    }
  }
  if (key.is_none()) {
    RaiseNoneBytes();
    return -1;
  }
  return self->dct.Contains(key.data(),
                            static_cast<zarvodic::SizeType>(key.size()));
}

bool ZarvoHasValue(ZarvoObject *self, zarvodic::BaseType index) {
  return self->dct.has_value(index);
}

int ZarvoContains(PyObject *object, PyObject *key) {
  ZarvoObject *self = AsZarvo(object);
  // Subclasses of str are accepted here, while a bytes key must be exact. Both branches dispatch,
  // so the in operator respects overrides of has_key and b_has_key.
  if (PyUnicode_Check(key)) {
    return OperationsOf(self).has_key(self, key, true);
  }
  if (!CheckExactOrNone(key, &PyBytes_Type, "bytes")) {
    return -1;
  }
  return OperationsOf(self).b_has_key(self, ByteKey::FromBytesOrNone(key),
                                      true);
}

// A const at namespace scope is local to its source file by default; extern lets other files link
// to the table.
extern const PyMethodDef kMembershipMethods[] = {
    {"has_key", HasKeyMethod, METH_O,
     "ZARVO.has_key(self, unicode key) -> bool"},
    {"b_has_key", BHasKeyMethod, METH_O,
     "ZARVO.b_has_key(self, bytes key) -> bool"},
    {"_size", SizeMethod, METH_NOARGS, "ZARVO._size(self)"},
    {"_total_size", TotalSizeMethod, METH_NOARGS, "ZARVO._total_size(self)"},
    {"_file_size", FileSizeMethod, METH_NOARGS, "ZARVO._file_size(self)"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
