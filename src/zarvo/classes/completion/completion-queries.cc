// The queries of CompletionZARVO: the stored keys below a prefix, as a list
// or one by one, whether there is any, and the transitions they use.

#include <algorithm>
#include <tuple>
#include <vector>

#include "classes/completion/completion-class.h"
#include "classes/completion/completion-walks.h"
#include "runtime/argument-binding.h"
#include "runtime/module-state.h"
#include "runtime/native-errors.h"
#include "runtime/type-checks.h"
#include "runtime/walk-watch.h"

namespace zarvo_module {
namespace {

PyObject *KeysMethod(PyObject *self, PyObject *const *args,
                     Py_ssize_t num_positional, PyObject *kwnames);

PyObject *KeysMethod(PyObject *self, PyObject *const *args,
                     Py_ssize_t num_positional, PyObject *kwnames) {
  PyObject *prefix = BindPrefixArgument("keys", args, num_positional, kwnames);
  if (prefix == nullptr) {
    return nullptr;
  }
  // Dispatch is off, so a subclass override that calls this method does not end up in itself
  // again.
  return CompletionKeys(AsZarvo(self), prefix, false);
}

GeneratorKind iterkeys_kind = {"iterkeys", "CompletionZARVO.iterkeys",
                               nullptr};

PyObject *IterKeysMethod(PyObject *self, PyObject *const *args,
                         Py_ssize_t num_positional, PyObject *kwnames) {
  PyObject *prefix =
      BindPrefixArgument("iterkeys", args, num_positional, kwnames);
  if (prefix == nullptr) {
    return nullptr;
  }
  return NewCursorGenerator<KeyItem>(&iterkeys_kind, self, prefix);
}

PyObject *HasKeysWithPrefixMethod(PyObject *object, PyObject *prefix) {
  if (!CheckArgumentType(prefix, &PyUnicode_Type, "prefix")) {
    return nullptr;
  }
  Py_ssize_t size;
  const char *data = Utf8OfStr(prefix, &size);
  if (data == nullptr) {
    return nullptr;
  }
  CompletionObject *self = AsCompletion(object);
  bool found = false;
  if (!RunNative([&] {
        // The completer is created inside the callback, so an exception thrown while setting it up
        // is handled by RunNative as well.
        zarvodic::Completer completer(self->dct, self->guide);
        // Following the prefix is not enough for an answer: Next has to produce a key. One step
        // settles it, so the cost does not grow with the number of keys below.
        found =
            StartBelowPrefix(self, data, size, &completer) && completer.Next();
      })) {
    return nullptr;
  }
  return PyBool_FromLong(found);
}

using Transition =
    std::tuple<zarvodic::BaseType, zarvodic::UCharType, zarvodic::BaseType>;

void SortUnique(std::vector<Transition> *transitions) {
  // std::unique drops neighbouring duplicates only, hence the sort first. Tuples compare by
  // source, then byte, then target.
  std::sort(transitions->begin(), transitions->end());
  transitions->erase(std::unique(transitions->begin(), transitions->end()),
                     transitions->end());
}

// Every transition that a stored key takes from the root, sorted, each once.
// GO_ON when done; RESTART or FAILED as the watch said at a checkpoint.
WalkCheck GatherTransitions(CompletionObject *self, WalkWatch *watch,
                            std::vector<Transition> *transitions) {
  // A restarted walk gets the same vector again, and what it gathered from the earlier contents
  // must not remain.
  transitions->clear();
  // Keys share their leading transitions; removing the repetitions whenever
  // the list has doubled keeps it within twice the number of transitions.
  std::size_t limit = 4096;
  zarvodic::Completer completer(self->dct, self->guide);
  completer.Start(self->dct.root());
  while (completer.Next()) {
    const char *key = completer.key();
    // The completer reports whole keys, so each is followed again from the root. Keys "ab" and
    // "ac" give four entries, of which three stay, as both share the step for "a".
    zarvodic::BaseType index = self->dct.root();
    for (zarvodic::SizeType i = 0; i < completer.length(); ++i) {
      const zarvodic::BaseType source = index;
      if (!self->dct.Follow(key[i], &index)) {
        break;
      }
      // The byte is stored unsigned: where char is signed, byte 195 would otherwise appear as -61.
      transitions->emplace_back(
          source, static_cast<zarvodic::UCharType>(key[i]), index);
      // The watch steps once per transition rather than per key, so long keys do not delay its
      // checks. After anything but GO_ON the function leaves at once, since completer and index
      // may belong to replaced contents.
      const WalkCheck check = watch->Step();
      if (check != WalkCheck::GO_ON) {
        return check;
      }
    }
    if (transitions->size() > limit) {
      SortUnique(transitions);
      // The limit never falls: 5000 distinct transitions raise it to 10000, while 1000 leave it at
      // 4096. This keeps the sorts rare compared with the additions.
      limit = std::max(limit, 2 * transitions->size());
    }
  }
  // Needed for short lists too, which never reached the limit and are still in walk order with
  // repetitions.
  SortUnique(transitions);
  return WalkCheck::GO_ON;
}

PyObject *TransitionsMethod(PyObject *object, PyObject *) {
  CompletionObject *self = AsCompletion(object);
  std::vector<Transition> transitions;
  // One watch serves all the attempts, so a restart goes on with it instead of beginning a new
  // one.
  WalkWatch watch(self);
  WalkCheck check;
  do {
    check = WalkCheck::FAILED;
    // Two failures are told apart: RunNative returns false when the callback threw, while FAILED
    // comes from the watch with the callback ending normally. Both lead to a null result.
    if (!RunNative(
            [&] { check = GatherTransitions(self, &watch, &transitions); })) {
      return nullptr;
    }
  } while (check == WalkCheck::RESTART);
  if (check == WalkCheck::FAILED) {
    return nullptr;
  }
  Ref result(PyList_New(static_cast<Py_ssize_t>(transitions.size())));
  if (!result) {
    return nullptr;
  }
  for (std::size_t i = 0; i < transitions.size(); ++i) {
    PyObject *triple = Py_BuildValue(
        "(kIk)", static_cast<unsigned long>(std::get<0>(transitions[i])),
        static_cast<unsigned int>(std::get<1>(transitions[i])),
        static_cast<unsigned long>(std::get<2>(transitions[i])));
    // Returning here lets Ref drop the partly filled list; its remaining slots are still null,
    // which list deallocation accepts.
    if (triple == nullptr) {
      return nullptr;
    }
    // The macro takes over the reference to triple, so it is not released here.
    PyList_SET_ITEM(result.get(), static_cast<Py_ssize_t>(i), triple);
  }
  return result.release();
}

}  // namespace

PyObject *BindPrefixArgument(const char *function_name, PyObject *const *args,
                             Py_ssize_t num_positional, PyObject *kwnames) {
  static const char *const argument_names[] = {"prefix"};
  const Signature signature = {function_name, argument_names, 1, 0};
  PyObject *prefix;
  if (!BindArguments(signature, args, num_positional, kwnames, &prefix)) {
    return nullptr;
  }
  // Null without an error means the argument was not given. The shared empty string is returned
  // borrowed, like a prefix that was passed, so callers release neither.
  if (prefix == nullptr) {
    return names.empty_str;
  }
  if (!CheckArgumentType(prefix, &PyUnicode_Type, "prefix")) {
    return nullptr;
  }
  return prefix;
}

PyObject *CompletionKeys(ZarvoObject *object, PyObject *prefix,
                         bool dispatch) {
  PyObject *result;
  // An override may return any object, so its result is checked to be a list before native callers
  // rely on it.
  if (dispatch && CallOverride(object, names.keys, AsMethod(KeysMethod),
                               &prefix, 1, &result)) {
    return CheckListResult(result);
  }
  // iterkeys uses the same KeyItem, so the list and the generator build their items alike.
  return ListBelowPrefix<KeyItem>(AsCompletion(object), prefix);
}

// Methods taking keywords have a longer C signature than PyCFunction, hence AsMethod and the
// matching flags. has_keys_with_prefix is METH_O: its prefix is required and positional.
extern const PyMethodDef kCompletionQueryMethods[] = {
    {"keys", AsMethod(KeysMethod), METH_FASTCALL | METH_KEYWORDS,
     "CompletionZARVO.keys(self, unicode prefix=u'') -> list"},
    {"iterkeys", AsMethod(IterKeysMethod), METH_FASTCALL | METH_KEYWORDS,
     "CompletionZARVO.iterkeys(self, unicode prefix=u'')"},
    {"has_keys_with_prefix", HasKeysWithPrefixMethod, METH_O,
     "CompletionZARVO.has_keys_with_prefix(self, unicode "
     "prefix)"},
    {"_transitions", TransitionsMethod, METH_NOARGS,
     "CompletionZARVO._transitions(self)"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
