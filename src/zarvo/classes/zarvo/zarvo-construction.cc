// Construction of ZARVO: encoding and sorting the keys, then the whole core
// pipeline (automaton builder, finished automaton, double array).
//
// The long native phases run without the interpreter lock. They build into
// structures of their own; the object takes the result only once it is
// complete, with the lock held, so a query from another thread meanwhile
// sees the old contents whole, and afterwards the new ones.

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "dictionary-builder.h"
#include "zarvo-builder.h"

#include "classes/completion/completion-class.h"
#include "classes/zarvo/zarvo-class.h"
#include "classes/zarvo/zarvo-encoded-keys.h"
#include "images/zero-copy.h"
#include "runtime/argument-binding.h"
#include "runtime/lock-release.h"
#include "runtime/module-state.h"
#include "runtime/native-errors.h"
#include "runtime/operation-table.h"
#include "runtime/py-helpers.h"
#include "runtime/type-checks.h"

namespace zarvo_module {
namespace {

// self._build_from_iterable(iterable), which a Python class may override.
int CallBuildFromIterable(PyObject *self, PyObject *iterable) {
  RecursionGuard guard;
  if (!guard.entered()) {
    return -1;
  }
  Ref result(
      PyObject_CallMethodOneArg(self, names.build_from_iterable, iterable));
  return result ? 0 : -1;
}

// The UTF-8 key of one item of the iterable. holder keeps the object that
// data points into alive: the key itself when it is a compact ASCII str or
// a bytes object, else its encoded bytes.
struct KeyView {
  Ref holder;
  const char *data;
  Py_ssize_t size;
};

bool KeyAndValue(PyObject *item, KeyView *view, zarvodic::ValueType *value) {
  Ref pair_key;
  PyObject *key = item;
  *value = 0;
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
    if (IsCompactAscii(key)) {
      view->holder = Ref::Borrow(key);
      view->data = static_cast<const char *>(PyUnicode_DATA(key));
      view->size = PyUnicode_GET_LENGTH(key);
      return true;
    }
    view->holder = Ref(PyUnicode_AsUTF8String(key));
    if (!view->holder) {
      return false;
    }
    key = view->holder.get();
  } else {
    if (!CheckExactOrNone(key, &PyBytes_Type, "bytes")) {
      return false;
    }
    if (key == Py_None) {
      RaiseNoneBytes();
      return false;
    }
    view->holder = Ref::Borrow(key);
  }
  view->data = PyBytes_AS_STRING(key);
  view->size = PyBytes_GET_SIZE(key);
  return true;
}

bool InsertAll(PyObject *iterable, zarvodic::ZarvoBuilder *builder) {
  if (PyList_CheckExact(iterable)) {
    builder->set_expected_bytes(ListKeyBytes(iterable));
  }
  Ref iterator(PyObject_GetIter(iterable));
  if (!iterator) {
    return false;
  }
  for (;;) {
    Ref item(PyIter_Next(iterator.get()));
    if (!item) {
      return !PyErr_Occurred();
    }
    if (!InsertItem(item.get(), builder)) {
      return false;
    }
  }
}

// The object's zarvo and dct are replaced only once insert_all has put
// every key into the builder and the double array is complete. The
// completion classes build their guide from the automaton next, so they
// keep it; the others have no use for it and hold none.
template <typename InsertAllKeys>
bool Build(ZarvoObject *self, InsertAllKeys insert_all) {
  zarvodic::ZarvoBuilder builder;
  if (!insert_all(&builder)) {
    return false;
  }
  const bool keeps_automaton =
      PyObject_TypeCheck(AsPyObject(self), CompletionType());
  zarvodic::Zarvo zarvo;
  std::vector<zarvodic::DictionaryUnit> units;
  bool built = false;
  if (!RunNativeUnlocked([&] {
        builder.Finish(&zarvo);
        zarvodic::Dictionary dct;
        built = zarvodic::DictionaryBuilder::Build(zarvo, &dct);
        dct.SwapUnitsBuf(&units);
        if (!keeps_automaton) {
          zarvo.Clear();
        }
      })) {
    return false;
  }
  if (!built) {
    PyErr_SetString(module_state.error, "Can't build dictionary");
    return false;
  }
  MarkChanged(self);
  self->dct.SwapUnitsBuf(&units);
  // Without the automaton, zarvo is empty and so is the object's after.
  self->zarvo.Swap(&zarvo);
  ReleaseUnusedView(self);
  return true;
}

bool BuildFromIterable(ZarvoObject *self, PyObject *iterable) {
  return Build(self, [iterable](zarvodic::ZarvoBuilder *builder) {
    return InsertAll(iterable, builder);
  });
}

// How many keys are copied together before they are inserted: enough for
// their misses to overlap, few enough for the copy to stay in the cache.
// The entries go back to the system a whole number of batches at a time.
enum { KEYS_PER_BATCH = 1024 };
static_assert(EncodedKeys::RELEASE_STEP % KEYS_PER_BATCH == 0,
              "releases fall between batches");

// The keys are no use once in the automaton, and are freed before the
// double array is built.
bool BuildFromEncodedKeys(ZarvoObject *self, EncodedKeys *keys) {
  return Build(self, [keys](zarvodic::ZarvoBuilder *builder) {
    bool inserted = true;
    std::size_t i = 0;
    builder->set_expected_bytes(keys->total_bytes());
    if (!RunNativeUnlocked([&] {
          std::vector<char> batch;
          while (inserted && i < keys->size()) {
            const std::size_t end =
                std::min<std::size_t>(keys->size(), i + KEYS_PER_BATCH);
            keys->CopyKeys(i, end, &batch);
            const char *key = batch.data();
            for (; inserted && i < end; ++i) {
              inserted = builder->Insert(key, keys->length(i), keys->value(i));
              key += keys->length(i);
            }
            // The entries inserted are not read again: their memory goes
            // back while the automaton grows.
            if (inserted && i % EncodedKeys::RELEASE_STEP == 0) {
              keys->Release(i);
            }
          }
        })) {
      return false;
    }
    if (inserted) {
      keys->Clear();
      return true;
    }
    return RaiseCantInsert(keys->data(i - 1),
                           static_cast<Py_ssize_t>(keys->length(i - 1)),
                           keys->value(i - 1));
  });
}

PyObject *BuildFromIterableMethod(PyObject *self, PyObject *iterable);

// Unsorted input: the keys (or pairs) are encoded and sorted natively, then
// handed to the object's _build_from_iterable as a sorted list, or, when
// the class keeps the native one, built at once. Input holding other kinds
// of items is sorted by the interpreter, as those items demand.
int BuildFromUnsorted(PyObject *self, PyObject *keys) {
  EncodedKeys encoded;
  Ref list;
  const int collected = encoded.Collect(keys, &list);
  if (collected < 0) {
    return -1;
  }
  if (collected == 0) {
    if (PyList_Sort(list.get()) < 0) {
      return -1;
    }
  } else {
    if (!RunNativeUnlocked([&encoded] { encoded.Sort(); })) {
      return -1;
    }
    Override override;
    if (!override.Find(AsZarvo(self), names.build_from_iterable,
                       BuildFromIterableMethod)) {
      return -1;
    }
    if (override.method() == nullptr) {
      return BuildFromEncodedKeys(AsZarvo(self), &encoded) ? 0 : -1;
    }
    list = Ref(encoded.NewList());
    if (!list) {
      return -1;
    }
  }
  return CallBuildFromIterable(self, list.get());
}

PyObject *BuildFromIterableMethod(PyObject *self, PyObject *iterable) {
  if (!BuildFromIterable(AsZarvo(self), iterable)) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace

bool RaiseCantInsert(const char *key, Py_ssize_t size,
                     zarvodic::ValueType value) {
  Ref b_key(PyBytes_FromStringAndSize(key, size));
  if (!b_key) {
    return false;
  }
  Ref message(PyUnicode_FromFormat("Can't insert key %R (with value %d)",
                                   b_key.get(), static_cast<int>(value)));
  if (message) {
    PyErr_SetObject(module_state.error, message.get());
  }
  return false;
}

bool InsertItem(PyObject *item, zarvodic::ZarvoBuilder *builder) {
  KeyView key;
  zarvodic::ValueType value;
  if (!KeyAndValue(item, &key, &value)) {
    return false;
  }
  bool inserted = false;
  if (!RunNative([&] {
        inserted = builder->Insert(
            key.data, static_cast<zarvodic::SizeType>(key.size), value);
      })) {
    return false;
  }
  return inserted || RaiseCantInsert(key.data, key.size, value);
}

zarvodic::SizeType ListKeyBytes(PyObject *list) {
  zarvodic::SizeType bytes = 0;
  const Py_ssize_t size = PyList_GET_SIZE(list);
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject *item = PyList_GET_ITEM(list, i);
    if (PyUnicode_Check(item)) {
      bytes += static_cast<zarvodic::SizeType>(PyUnicode_GET_LENGTH(item));
    } else if (PyBytes_Check(item)) {
      bytes += static_cast<zarvodic::SizeType>(PyBytes_GET_SIZE(item));
    }
    bytes += 1;
  }
  return bytes;
}

bool BuildZarvo(ZarvoObject *self,
                const std::function<bool(zarvodic::ZarvoBuilder *)> &insert) {
  return Build(self, insert);
}

int InitializeZarvo(PyObject *self, PyObject *arg, PyObject *input_is_sorted) {
  Ref keys(arg == Py_None ? PyList_New(0) : Ref::Borrow(arg).release());
  if (!keys) {
    return -1;
  }
  const int is_sorted = PyObject_IsTrue(input_is_sorted);
  if (is_sorted < 0) {
    return -1;
  }
  if (!is_sorted) {
    return BuildFromUnsorted(self, keys.get());
  }
  // A list or tuple is read by index, its keys inserted in batches with the
  // lock released, unless the class has a _build_from_iterable of its own.
  if (PyList_CheckExact(keys.get()) || PyTuple_CheckExact(keys.get())) {
    Override override;
    if (!override.Find(AsZarvo(self), names.build_from_iterable,
                       BuildFromIterableMethod)) {
      return -1;
    }
    if (override.method() == nullptr) {
      return Build(AsZarvo(self),
                   [&keys](zarvodic::ZarvoBuilder *builder) {
                     return InsertSortedSequence(keys.get(), builder);
                   })
                 ? 0
                 : -1;
    }
    // The method looked up once, as a call by name looks it up.
    PyObject *const args[] = {keys.get()};
    Ref result(override.Call(args, 1));
    return result ? 0 : -1;
  }
  return CallBuildFromIterable(self, keys.get());
}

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

extern const PyMethodDef kConstructionMethods[] = {
    {"_build_from_iterable", BuildFromIterableMethod, METH_O,
     "ZARVO._build_from_iterable(self, iterable)"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
