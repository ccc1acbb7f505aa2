// Similar-key search of ZARVO and the compiled replaces table it takes.

#include "classes/zarvo/zarvo-class.h"
#include "classes/zarvo/zarvo-similar-search.h"
#include "runtime/argument-binding.h"
#include "runtime/module-state.h"
#include "runtime/py-helpers.h"
#include "runtime/type-checks.h"

namespace zarvo_module {
namespace {

PyObject *SimilarKeysMethod(PyObject *self, PyObject *const *args,
                            Py_ssize_t num_positional, PyObject *kwnames);

// Reports the keys: a walk found one when a stored key ends where it
// ended.
struct SimilarKeysPolicy {
  // With this set, the walk keeps each replacement's text for Make and stops with an error where a
  // branch would take a None text.
  static constexpr bool kBuildsText = true;

  // Nothing is added to the arena and the count stays zero, since a key needs no payload. The
  // check is left as the caller set it, so EndWalk goes straight on to the parent walk.
  bool Gather(ZarvoObject *self, zarvodic::BaseType index, EntryArena *,
              std::size_t *, WalkWatch *, WalkCheck *) {
    return OperationsOf(self).has_value(self, index);
  }

  // Hands the text's reference over to the result list. For the walk that replaced nothing, TextOf
  // returns the query object itself, so the list can hold the caller's own key.
  PyObject *Make(ZarvoObject *, Ref text, EntryArena::Reader *, std::size_t) {
    return text.release();
  }
};

// Every item is checked before anything is built, so the mapping's items()
// is asked twice.
bool CheckReplaces(PyObject *replaces) {
  Ref items(PyObject_CallMethodNoArgs(replaces, names.items));
  if (!items) {
    return false;
  }
  Ref iterator(PyObject_GetIter(items.get()));
  if (!iterator) {
    return false;
  }
  for (;;) {
    Ref item(PyIter_Next(iterator.get()));
    if (!item) {
      // PyIter_Next returns null both at the end and on failure; only a pending error tells them
      // apart.
      return !PyErr_Occurred();
    }
    Ref k;
    Ref v;
    if (!UnpackPair(item.get(), &k, &v)) {
      return false;
    }
    Py_ssize_t length = PyObject_Size(k.get());
    if (length < 0) {
      return false;
    }
    // The value is measured only after a key of length 1, and length then holds the value's. So
    // {"ab": 5} raises the ValueError below, not the TypeError of len(5), and {"a": "bc"} reaches
    // the same ValueError with length 2.
    if (length == 1) {
      length = PyObject_Size(v.get());
      if (length < 0) {
        return false;
      }
    }
    if (length != 1) {
      PyErr_SetString(PyExc_ValueError,
                      "Keys and values must be single-char unicode strings.");
      return false;
    }
  }
}

// Builds the dict that LookUpReplacement reads, from a character's encoded bytes to a pair: the
// replacement's bytes, followed in the dictionary, and its text, put into the variant. {"a": "b"}
// becomes {b"a": (b"b", "b")}.
PyObject *CompileReplacesMethod(PyObject *, PyObject *replaces) {
  if (!CheckReplaces(replaces)) {
    return nullptr;
  }
  Ref items(PyObject_CallMethodNoArgs(replaces, names.items));
  if (!items) {
    return nullptr;
  }
  Ref iterator(PyObject_GetIter(items.get()));
  if (!iterator) {
    return nullptr;
  }
  Ref compiled(PyDict_New());
  if (!compiled) {
    return nullptr;
  }
  for (;;) {
    Ref item(PyIter_Next(iterator.get()));
    if (!item) {
      break;
    }
    Ref k;
    Ref v;
    if (!UnpackPair(item.get(), &k, &v)) {
      return nullptr;
    }
    Ref b_key(PyObject_CallMethodOneArg(k.get(), names.encode, names.utf8));
    if (!b_key) {
      return nullptr;
    }
    Ref b_value(PyObject_CallMethodOneArg(v.get(), names.encode, names.utf8));
    if (!b_value) {
      return nullptr;
    }
    // LookUpReplacement demands an exact str, so an instance of a subclass is converted with str()
    // first.
    Ref u_value(PyUnicode_CheckExact(v.get()) ? Ref::Borrow(v.get()).release()
                                              : PyObject_Str(v.get()));
    if (!u_value) {
      return nullptr;
    }
    Ref pair(PyTuple_Pack(2, b_value.get(), u_value.get()));
    if (!pair || PyDict_SetItem(compiled.get(), b_key.get(), pair.get()) < 0) {
      return nullptr;
    }
  }
  // The loop also ends when the iterator fails; without this test a partly filled table would be
  // returned with an error set.
  if (PyErr_Occurred()) {
    return nullptr;
  }
  return compiled.release();
}

PyObject *SimilarKeysMethod(PyObject *self, PyObject *const *args,
                            Py_ssize_t num_positional, PyObject *kwnames) {
  static const char *const argument_names[] = {"key", "replaces"};
  static const Signature signature = {"similar_keys", argument_names, 2, 2};
  PyObject *values[2];
  if (!BindArguments(signature, args, num_positional, kwnames, values)) {
    return nullptr;
  }
  if (!CheckArgumentType(values[0], &PyUnicode_Type, "key") ||
      !CheckArgumentType(values[1], &PyDict_Type, "replaces")) {
    return nullptr;
  }
  // Dispatch is off because this is the method Python calls: an override calling the inherited
  // method would otherwise be found again and recurse without end.
  return ZarvoSimilarKeys(AsZarvo(self), values[0], values[1], false);
}

}  // namespace

// The key must be a str, as the search reads its length unchecked. The table is checked only when
// a walk reaches a character, so an empty key never touches it.
PyObject *ZarvoFindSimilarKeys(ZarvoObject *self, PyObject *key,
                               PyObject *replace_chars) {
  return SearchSimilar<SimilarKeysPolicy>(self, key, replace_chars);
}

// With dispatch set, a Python override of similar_keys is called in place of the native search and
// its result is checked to be a list.
PyObject *ZarvoSimilarKeys(ZarvoObject *self, PyObject *key,
                           PyObject *replaces, bool dispatch) {
  if (dispatch) {
    Override override;
    if (!override.Find(
            self, names.similar_keys,
            reinterpret_cast<PyCFunction>(
                reinterpret_cast<void (*)(void)>(SimilarKeysMethod)))) {
      return nullptr;
    }
    if (override.method() != nullptr) {
      PyObject *const args[] = {key, replaces};
      return CheckListResult(override.Call(args, 2));
    }
  }
  // Tested after the override had its chance, so an override may still receive None, but before
  // the search, which needs a real str.
  if (key == Py_None) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return nullptr;
  }
  return OperationsOf(self).find_similar_keys(self, key, replaces);
}

// A const object at namespace scope has internal linkage by default; extern makes the table
// visible to other source files. The null entry ends it.
extern const PyMethodDef kSimilarKeyMethods[] = {
    {"compile_replaces", CompileReplacesMethod, METH_O | METH_CLASS,
     "ZARVO.compile_replaces(type cls, replaces)"},
    {"similar_keys",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)(void)>(SimilarKeysMethod)),
     METH_FASTCALL | METH_KEYWORDS,
     "ZARVO.similar_keys(self, unicode key, dict replaces) -> list\n\n"
     "Return all variants of ``key`` in this ZARVO according to\n"
     "``replaces``.\n\n"
     "``replaces`` is an object obtained from\n"
     "``ZARVO.compile_replaces(mapping)`` where mapping is a dict\n"
     "that maps single-char unicode strings to other single-char\n"
     "unicode strings.\n\n"
     "This may be useful e.g. for handling single-character umlauts."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
