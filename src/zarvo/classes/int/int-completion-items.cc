// The (key, value) pairs of IntCompletionZARVO below a prefix, as a list or
// one by one.

#include "classes/completion/completion-walks.h"
#include "classes/int/int-completion-class.h"
#include "runtime/argument-binding.h"
#include "runtime/module-state.h"

namespace zarvo_module {
namespace {

// The pair of a stored key and the value read at the node where it ends.
struct KeyValueItem {
  // Makes KeepKey store the value as the arena's tag; with false the tag would be 0 and every
  // listed pair would carry 0.
  static constexpr bool kWithValue = true;
  static PyObject *Make(const char *key, Py_ssize_t length,
                        zarvodic::ValueType value) {
    // The Ref releases the text on the early returns below, whereas number is a plain pointer and
    // has to be released by hand if the tuple cannot be made.
    Ref text(DecodeKey(key, length));
    if (!text) {
      return nullptr;
    }
    PyObject *number = PyLong_FromLong(value);
    if (number == nullptr) {
      return nullptr;
    }
    PyObject *pair = PyTuple_New(2);
    if (pair == nullptr) {
      Py_DECREF(number);
      return nullptr;
    }
    // Both SET_ITEM macros take over the reference they are given, so text is released from its
    // Ref and number needs no decref afterwards.
    PyTuple_SET_ITEM(pair, 0, text.release());
    PyTuple_SET_ITEM(pair, 1, number);
    return pair;
  }
};

PyObject *ItemsMethod(PyObject *self, PyObject *const *args,
                      Py_ssize_t num_positional, PyObject *kwnames) {
  PyObject *prefix =
      BindPrefixArgument("items", args, num_positional, kwnames);
  if (prefix == nullptr) {
    return nullptr;
  }
  // Passes false because an override may reach this method through super(); dispatching again
  // would call that override anew, without end.
  return IntCompletionItems(AsZarvo(self), prefix, false);
}

GeneratorKind iteritems_kind = {"iteritems", "IntCompletionZARVO.iteritems",
                                nullptr};

PyObject *IterItemsMethod(PyObject *self, PyObject *const *args,
                          Py_ssize_t num_positional, PyObject *kwnames) {
  PyObject *prefix =
      BindPrefixArgument("iteritems", args, num_positional, kwnames);
  if (prefix == nullptr) {
    return nullptr;
  }
  // Reads the pairs through a cursor as the generator advances, instead of gathering them first as
  // items() does.
  return NewCursorGenerator<KeyValueItem>(&iteritems_kind, self, prefix);
}

}  // namespace

PyObject *IntCompletionItems(ZarvoObject *self, PyObject *prefix,
                             bool dispatch) {
  PyObject *result;
  // With dispatch false the override is not even looked for and result stays unset. It is read
  // only after CallOverride returns true, and it may be null then, so CheckListResult receives
  // failures as well as answers.
  if (dispatch && CallOverride(self, names.items, AsMethod(ItemsMethod),
                               &prefix, 1, &result)) {
    return CheckListResult(result);
  }
  return ListBelowPrefix<KeyValueItem>(AsCompletion(self), prefix);
}

extern const PyMethodDef kIntCompletionItemMethods[] = {
    {"items", AsMethod(ItemsMethod), METH_FASTCALL | METH_KEYWORDS,
     "IntCompletionZARVO.items(self, unicode prefix=u'') -> list"},
    {"iteritems", AsMethod(IterItemsMethod), METH_FASTCALL | METH_KEYWORDS,
     "IntCompletionZARVO.iteritems(self, unicode "
     "prefix=u'')"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
