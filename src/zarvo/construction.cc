// Construction of ZARVO: encoding and sorting the keys, then the whole core
// pipeline (automaton builder, finished automaton, double array).

#include "argument-binding.h"
#include "dictionary-builder.h"
#include "integer-conversion.h"
#include "module-state.h"
#include "native-errors.h"
#include "type-checks.h"
#include "unpacking.h"
#include "zarvo-builder.h"
#include "zarvo-class.h"
#include "zero-copy.h"

namespace zarvo_module {
namespace {

// A new list of arg's items with every str replaced by its UTF-8 form,
// sorted by the interpreter's sort (bytes sort bytewise).
PyObject *EncodedSortedList(PyObject *arg) {
  Ref iterator(PyObject_GetIter(arg));
  if (!iterator) {
    return nullptr;
  }
  Ref list(PyList_New(0));
  if (!list) {
    return nullptr;
  }
  for (;;) {
    Ref item(PyIter_Next(iterator.get()));
    if (!item) {
      // A null item means either the end or an error; the check before the sort tells them apart,
      // so a failed iteration is not taken for a short list.
      break;
    }
    // Only bare str items are encoded. Pairs stay whole and sort as tuples or lists: ("b", 1),
    // ("a", 2), ("a", 1) becomes ("a", 1), ("a", 2), ("b", 1). A str inside a pair compares by
    // code point, which is the same order as its UTF-8 bytes. Items that don't compare, such as
    // bytes with a tuple, make the sort raise.
    if (PyUnicode_Check(item.get())) {
      item = Ref(PyUnicode_AsUTF8String(item.get()));
      if (!item) {
        return nullptr;
      }
    }
    if (PyList_Append(list.get(), item.get()) < 0) {
      return nullptr;
    }
  }
  if (PyErr_Occurred() || PyList_Sort(list.get()) < 0) {
    return nullptr;
  }
  return list.release();
}

// Splits one item of the iterable into its UTF-8 key (a new bytes object)
// and its value.
bool KeyAndValue(PyObject *item, Ref *b_key, zarvodic::ValueType *value) {
  // Declared outside the pair branch because key only borrows from it and is still read after that
  // branch ends.
  Ref pair_key;
  PyObject *key = item;
  *value = 0;
  // A bare "ab" gives b"ab" and value 0; the pair ("ab", 7) gives b"ab" and 7.
  if (PyTuple_Check(item) || PyList_Check(item)) {
    Ref pair_value;
    if (!UnpackPair(item, &pair_key, &pair_value)) {
      return false;
    }
    if (!ToInt32(pair_value.get(), value)) {
      return false;
    }
    if (*value < 0) {
      PyErr_SetString(PyExc_ValueError, "Negative values are not supported");
      return false;
    }
    key = pair_key.get();
  }
  if (PyUnicode_Check(key)) {
    *b_key = Ref(PyUnicode_AsUTF8String(key));
    // A str that has no UTF-8 form, such as a lone surrogate, leaves b_key null with the encoder's
    // error set.
    return static_cast<bool>(*b_key);
  }
  if (!CheckExactOrNone(key, &PyBytes_Type, "bytes")) {
    return false;
  }
  // The type check above lets None through, so it is refused here before anything reads it as
  // bytes.
  if (key == Py_None) {
    RaiseNoneBytes();
    return false;
  }
  *b_key = Ref::Borrow(key);
  return true;
}

// Returns false in every case so that callers can return its result directly. If formatting the
// message fails, that error stays set instead.
bool RaiseCantInsert(PyObject *b_key, zarvodic::ValueType value) {
  Ref message(PyUnicode_FromFormat("Can't insert key %R (with value %d)",
                                   b_key, static_cast<int>(value)));
  if (message) {
    PyErr_SetObject(module_state.error, message.get());
  }
  return false;
}

// Holds one item at a time and inserts in the order given, so any sorting must be done before this
// runs.
bool InsertAll(PyObject *iterable, zarvodic::ZarvoBuilder *builder) {
  Ref iterator(PyObject_GetIter(iterable));
  if (!iterator) {
    return false;
  }
  for (;;) {
    Ref item(PyIter_Next(iterator.get()));
    if (!item) {
      return !PyErr_Occurred();
    }
    Ref b_key;
    zarvodic::ValueType value;
    if (!KeyAndValue(item.get(), &b_key, &value)) {
      return false;
    }
    // Two separate failures: RunNative returns false when the call itself did not complete, while
    // inserted stays false when the builder turned the key down.
    bool inserted = false;
    if (!RunNative([&] {
          inserted = builder->Insert(
              PyBytes_AS_STRING(b_key.get()),
              static_cast<zarvodic::SizeType>(PyBytes_GET_SIZE(b_key.get())),
              value);
        })) {
      return false;
    }
    if (!inserted) {
      return RaiseCantInsert(b_key.get(), value);
    }
  }
}

// The object's zarvo and dct are replaced only once every key is in.
bool BuildFromIterable(ZarvoObject *self, PyObject *iterable) {
  zarvodic::ZarvoBuilder builder;
  if (!InsertAll(iterable, &builder)) {
    return false;
  }
  bool built = false;
  MarkChanged(self);
  // Finish must come first, since Build reads the automaton it has just stored in self.
  const bool ran = RunNative([&] {
    builder.Finish(&self->zarvo);
    built = zarvodic::DictionaryBuilder::Build(self->zarvo, &self->dct);
  });
  // Runs before either result is checked, so the failure paths go through it too.
  ReleaseUnusedView(self);
  if (!ran) {
    return false;
  }
  if (!built) {
    PyErr_SetString(module_state.error, "Can't build dictionary");
    return false;
  }
  return true;
}

PyObject *BuildFromIterableMethod(PyObject *self, PyObject *iterable) {
  if (!BuildFromIterable(AsZarvo(self), iterable)) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace

int InitializeZarvo(PyObject *self, PyObject *arg, PyObject *input_is_sorted) {
  // Both branches yield an owned reference: None stands for no keys and becomes a new empty list,
  // and any other argument gains a reference of its own.
  Ref keys(arg == Py_None ? PyList_New(0) : Ref::Borrow(arg).release());
  if (!keys) {
    return -1;
  }
  // The flag can be any object; its truth test may raise, which gives -1.
  const int is_sorted = PyObject_IsTrue(input_is_sorted);
  if (is_sorted < 0) {
    return -1;
  }
  // Input declared sorted is passed on as it came, so a generator is consumed item by item;
  // otherwise all items are first gathered in a list.
  if (!is_sorted) {
    keys = Ref(EncodedSortedList(keys.get()));
    if (!keys) {
      return -1;
    }
  }
  // Called as a method of the object, not directly, so a subclass that overrides it takes part in
  // construction.
  Ref result(PyObject_CallMethodOneArg(self, names.build_from_iterable,
                                       keys.get()));
  return result ? 0 : -1;
}

// The pointers handed back are borrowed, including the None and False used for arguments left out.
bool BindInitArguments(PyObject *args, PyObject *kwargs, PyObject **arg,
                       PyObject **input_is_sorted) {
  static const char *const argument_names[] = {"arg", "input_is_sorted"};
  static const Signature signature = {"__init__", argument_names, 2, 0};
  PyObject *values[2];
  if (!BindArguments(signature, args, kwargs, values)) {
    return false;
  }
  *arg = values[0] ? values[0] : Py_None;
  *input_is_sorted = values[1] ? values[1] : Py_False;
  return true;
}

int ZarvoInit(PyObject *self, PyObject *args, PyObject *kwargs) {
  PyObject *arg;
  PyObject *input_is_sorted;
  if (!BindInitArguments(args, kwargs, &arg, &input_is_sorted)) {
    return -1;
  }
  return InitializeZarvo(self, arg, input_is_sorted);
}

void AddConstructionMethods(std::vector<PyMethodDef> *methods) {
  methods->push_back({"_build_from_iterable", BuildFromIterableMethod, METH_O,
                      "ZARVO._build_from_iterable(self, iterable)"});
}

}  // namespace zarvo_module
