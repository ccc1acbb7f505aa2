/*
 * Finds the integer stored for a str or bytes key and builds the get, subscript and constructor
 * behaviour of the integer-valued classes on it. GetItem asks the table's get, GetWithoutOverride
 * picks a lookup by the key's type, and LookUpWithoutRaising runs one lookup through a Python
 * override or the finder it is given. The value -1 stands for an absent key: GetWithoutOverride
 * turns it into the default, GetItem into a KeyError.
 */
#include "classes/int/int-lookups.h"

#include "classes/int/int-iterable-argument.h"
#include "classes/zarvo/zarvo-class.h"
#include "runtime/py-helpers.h"

namespace zarvo_module {
namespace int_lookups {
const char INIT_DOC[] =
    "\n        ``arg`` must be an iterable of tuples (unicode_key, int_value)\n"
    "        or a dict {unicode_key: int_value}.\n";

bool FindStrValue(ZarvoObject *self, PyObject *key,
                  zarvodic::ValueType *value) {
  Py_ssize_t size;
  const char *data = Utf8OfStr(key, &size);
  if (data == nullptr) {
    return false;
  }
  *value = self->dct.Find(data);
  return true;
}

// The key must be a bytes object or None, as the macro below checks nothing. Find gets no length
// and relies on the zero byte that ends a bytes object's buffer.
bool FindBytesValue(ZarvoObject *self, PyObject *key,
                    zarvodic::ValueType *value) {
  if (key == Py_None) {
    RaiseNoneBytes();
    return false;
  }
  *value = self->dct.Find(PyBytes_AS_STRING(key));
  return true;
}

zarvodic::ValueType LookUpWithoutRaising(
    ZarvoObject *self, PyObject *key, bool dispatch, PyObject *name,
    PyCFunction own,
    bool (*find)(ZarvoObject *, PyObject *, zarvodic::ValueType *),
    const char *context) {
  zarvodic::ValueType value = 0;
  PyObject *result;
  bool found;
  if (dispatch && CallOverride(self, name, own, &key, 1, &result)) {
    // The Ref also takes a null result, from an override that raised; found is then false without
    // a conversion being tried.
    Ref owned(result);
    found = owned && ToInt32(owned.get(), &value);
  } else {
    found = find(self, key, &value);
  }
  if (!found) {
    // The return type has no room for an error, so it is reported here and the caller goes on with
    // 0, not with the -1 of an absent key.
    ReportUnraisable(context);
    return 0;
  }
  return value;
}

PyObject *GetWithoutOverride(ZarvoObject *self,
                             const IntLookupOperations &lookups, PyObject *key,
                             PyObject *default_value) {
  zarvodic::ValueType value;
  if (PyUnicode_Check(key)) {
    value = lookups.get_value(self, key, true);
  } else {
    if (!CheckExactOrNone(key, &PyBytes_Type, "bytes")) {
      return nullptr;
    }
    value = lookups.b_get_value(self, key, true);
  }
  if (value == -1) {
    Py_INCREF(default_value);
    return default_value;
  }
  return PyLong_FromLong(value);
}

PyObject *GetItem(ZarvoObject *self, const IntLookupOperations &lookups,
                  PyObject *key) {
  // -1 is one of the interpreter's shared small ints: no allocation.
  Ref absent(PyLong_FromLong(-1));
  if (!absent) {
    return nullptr;
  }
  Ref result(lookups.get(self, key, absent.get(), true));
  if (!result) {
    return nullptr;
  }
  zarvodic::ValueType value = -1;
  // Getting the very absent object back skips the conversion and leaves value at -1. An override
  // that answers with its own -1 ends in the same KeyError; one that answers True gives 1,
  // returned below as a plain int.
  if (result.get() != absent.get() && !ToInt32(result.get(), &value)) {
    return nullptr;
  }
  if (value == -1) {
    return RaiseKeyError(key);
  }
  // An override may answer with a bool or another int subclass.
  if (PyLong_CheckExact(result.get())) {
    return result.release();
  }
  return PyLong_FromLong(value);
}

int InitIntClass(PyTypeObject *type, PyObject *self, PyObject *args,
                 PyObject *kwargs) {
  PyObject *arg;
  PyObject *input_is_sorted;
  if (!BindInitArguments(args, kwargs, &arg, &input_is_sorted)) {
    return -1;
  }
  // Turns None into an empty list and a mapping into a generator of pairs, unless the module's
  // function was replaced. The Ref keeps the iterable alive while the next constructor consumes
  // it.
  Ref iterable(CallIterableFromArgument(arg));
  if (!iterable) {
    return -1;
  }
  return CallNextInit(type, self, iterable.get(), input_is_sorted);
}

}  // namespace int_lookups
}  // namespace zarvo_module
