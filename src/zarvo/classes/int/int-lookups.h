#ifndef ZARVO_CLASSES_INT_INT_LOOKUPS_H
#define ZARVO_CLASSES_INT_INT_LOOKUPS_H

#include "classes/zarvo/zarvo-class.h"
#include "runtime/argument-binding.h"
#include "runtime/module-state.h"
#include "runtime/operation-table.h"
#include "runtime/type-checks.h"

namespace zarvo_module {

// The lookups of the integer-valued classes IntZARVO and IntCompletionZARVO:
// a group of entries in each of their operation tables. Values are those
// stored with the keys, 0 ... 2^31 - 1; -1 means that the key is absent.
struct IntLookupOperations {
  // get(key, default): the value as an int, or default; null with an
  // error set.
  PyObject *(*get)(ZarvoObject *self, PyObject *key, PyObject *default_value,
                   bool dispatch);
  // get_value(key: str) and b_get_value(key: bytes). They cannot raise: an
  // error is handed to the unraisable-exception hook and 0 returned.
  zarvodic::ValueType (*get_value)(ZarvoObject *self, PyObject *key,
                                   bool dispatch);
  zarvodic::ValueType (*b_get_value)(ZarvoObject *self, PyObject *key,
                                     bool dispatch);
};

// The work of the lookups that does not depend on the class.
namespace int_lookups {

// The value of a str key or of a bytes key, zero-terminated; -1 when it is
// not stored. False with an error set (None, a str that cannot be encoded).
bool FindStrValue(ZarvoObject *self, PyObject *key,
                  zarvodic::ValueType *value);
bool FindBytesValue(ZarvoObject *self, PyObject *key,
                    zarvodic::ValueType *value);

// get_value and b_get_value: the override when dispatch finds one, its
// result converted to a signed 32-bit integer, else find. Any error is
// reported to the unraisable-exception hook with context; the result is
// then 0.
zarvodic::ValueType LookUpWithoutRaising(
    ZarvoObject *self, PyObject *key, bool dispatch, PyObject *name,
    PyCFunction own,
    bool (*find)(ZarvoObject *, PyObject *, zarvodic::ValueType *),
    const char *context);

// get after its override step: a str key (or a str subclass) goes to
// get_value, exactly bytes or None to b_get_value, both through the table.
PyObject *GetWithoutOverride(ZarvoObject *self,
                             const IntLookupOperations &lookups, PyObject *key,
                             PyObject *default_value);

// obj[key]: get(key, -1) through the table, KeyError(key) for -1.
PyObject *GetItem(ZarvoObject *self, const IntLookupOperations &lookups,
                  PyObject *key);

// The constructor: arg is normalised by _iterable_from_argument, then
// handed with input_is_sorted to the __init__ after type in the object's
// method resolution order.
int InitIntClass(PyTypeObject *type, PyObject *self, PyObject *args,
                 PyObject *kwargs);

extern const char INIT_DOC[];

}  // namespace int_lookups

// The lookups written once for both classes. A Traits class names one:
//   static PyTypeObject *Type();
//   static const IntLookupOperations &Lookups(ZarvoObject *self);
//   static constexpr const char *GET_DOC, *GET_VALUE_DOC, *B_GET_VALUE_DOC,
//       *GET_VALUE_CONTEXT, *B_GET_VALUE_CONTEXT;
// Each class gets Python methods of its own, which is how an override is
// told from the class's own method.
template <typename Traits>
class IntLookups {
 public:
  static void FillTable(IntLookupOperations *lookups) {
    lookups->get = Get;
    lookups->get_value = GetValue;
    lookups->b_get_value = BGetValue;
  }

  // The class's own Python methods, for its MethodTable.
  static const PyMethodDef kMethods[];

  // obj[key], the sequence item protocol (which hands the index on as a
  // key) and `in`.
  static void FillProtocols(PySequenceMethods *sequence,
                            PyMappingMethods *mapping) {
    sequence->sq_contains = ZarvoContains;
    sequence->sq_item = Item;
    mapping->mp_subscript = Subscript;
  }

  static int Init(PyObject *self, PyObject *args, PyObject *kwargs) {
    return int_lookups::InitIntClass(Traits::Type(), self, args, kwargs);
  }

 private:
  static PyObject *Subscript(PyObject *object, PyObject *key) {
    ZarvoObject *self = AsZarvo(object);
    const IntLookupOperations &lookups = Traits::Lookups(self);
    // An instance of a module class has no Python overrides, so get(key,
    // -1) would reach get_value and hand its value back unchanged: ask
    // get_value directly.
    if (!PyType_HasFeature(Py_TYPE(object), Py_TPFLAGS_HEAPTYPE) &&
        PyUnicode_Check(key)) {
      const zarvodic::ValueType value = lookups.get_value(self, key, true);
      if (value == -1) {
        return RaiseKeyError(key);
      }
      return PyLong_FromLong(value);
    }
    return int_lookups::GetItem(self, lookups, key);
  }
  static PyObject *Item(PyObject *object, Py_ssize_t index) {
    Ref key(PyLong_FromSsize_t(index));
    if (!key) {
      return nullptr;
    }
    return Subscript(object, key.get());
  }

  static PyObject *Get(ZarvoObject *self, PyObject *key,
                       PyObject *default_value, bool dispatch) {
    PyObject *const args[] = {key, default_value};
    PyObject *result;
    if (dispatch &&
        CallOverride(self, names.get, AsMethod(GetMethod), args, 2, &result)) {
      return result;
    }
    return int_lookups::GetWithoutOverride(self, Traits::Lookups(self), key,
                                           default_value);
  }

  static zarvodic::ValueType GetValue(ZarvoObject *self, PyObject *key,
                                      bool dispatch) {
    return int_lookups::LookUpWithoutRaising(
        self, key, dispatch, names.get_value, GetValueMethod,
        int_lookups::FindStrValue, Traits::GET_VALUE_CONTEXT);
  }

  static zarvodic::ValueType BGetValue(ZarvoObject *self, PyObject *key,
                                       bool dispatch) {
    return int_lookups::LookUpWithoutRaising(
        self, key, dispatch, names.b_get_value, BGetValueMethod,
        int_lookups::FindBytesValue, Traits::B_GET_VALUE_CONTEXT);
  }

  static PyObject *InitMethod(PyObject *self, PyObject *args,
                              PyObject *kwargs) {
    if (Init(self, args, kwargs) < 0) {
      return nullptr;
    }
    Py_RETURN_NONE;
  }

  static PyObject *GetMethod(PyObject *self, PyObject *const *args,
                             Py_ssize_t num_positional, PyObject *kwnames) {
    static const char *const argument_names[] = {"key", "default"};
    static const Signature signature = {"get", argument_names, 2, 1};
    PyObject *values[2];
    if (!BindArguments(signature, args, num_positional, kwnames, values)) {
      return nullptr;
    }
    return Get(AsZarvo(self), values[0], values[1] ? values[1] : Py_None,
               false);
  }

  static PyObject *GetValueMethod(PyObject *self, PyObject *key) {
    if (!CheckArgumentType(key, &PyUnicode_Type, "key")) {
      return nullptr;
    }
    return PyLong_FromLong(GetValue(AsZarvo(self), key, false));
  }

  static PyObject *BGetValueMethod(PyObject *self, PyObject *key) {
    if (!CheckArgumentType(key, &PyBytes_Type, "key")) {
      return nullptr;
    }
    return PyLong_FromLong(BGetValue(AsZarvo(self), key, false));
  }
};

template <typename Traits>
const PyMethodDef IntLookups<Traits>::kMethods[] = {
    {"__init__",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)(void)>(InitMethod)),
     METH_VARARGS | METH_KEYWORDS | METH_COEXIST, int_lookups::INIT_DOC},
    {"get", AsMethod(GetMethod), METH_FASTCALL | METH_KEYWORDS,
     Traits::GET_DOC},
    {"get_value", GetValueMethod, METH_O, Traits::GET_VALUE_DOC},
    {"b_get_value", BGetValueMethod, METH_O, Traits::B_GET_VALUE_DOC},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_INT_INT_LOOKUPS_H
