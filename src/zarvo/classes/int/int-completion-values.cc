// values() and itervalues() of IntCompletionZARVO: the value of every key
// below a prefix, in the order of items().

#include "classes/completion/completion-walks.h"
#include "classes/int/int-completion-class.h"
#include "runtime/argument-binding.h"

namespace zarvo_module {
namespace {

// The value read at the node where the key ends.
struct ValueItem {
  // The value travels through the arena as an unsigned tag and is cast back, so a stored 7 is
  // listed as 7; with false here each item would be 0.
  static constexpr bool kWithValue = true;
  // Ignores the key's bytes, so no text is decoded: a key that DecodeKey cannot turn into a str
  // stops items() but not values().
  static PyObject *Make(const char *, Py_ssize_t, zarvodic::ValueType value) {
    return PyLong_FromLong(value);
  }
};

PyObject *ValuesMethod(PyObject *self, PyObject *const *args,
                       Py_ssize_t num_positional, PyObject *kwnames) {
  PyObject *prefix =
      BindPrefixArgument("values", args, num_positional, kwnames);
  if (prefix == nullptr) {
    return nullptr;
  }
  // Goes straight to the walk, since values has no entry in the operation table and so no dispatch
  // flag. The arena still holds each key whole, although only its tag is used.
  return ListBelowPrefix<ValueItem>(AsCompletion(self), prefix);
}

GeneratorKind itervalues_kind = {"itervalues", "IntCompletionZARVO.itervalues",
                                 nullptr};

PyObject *IterValuesMethod(PyObject *self, PyObject *const *args,
                           Py_ssize_t num_positional, PyObject *kwnames) {
  PyObject *prefix =
      BindPrefixArgument("itervalues", args, num_positional, kwnames);
  if (prefix == nullptr) {
    return nullptr;
  }
  // The prefix was checked by BindPrefixArgument above, as NewCursorGenerator requires of its
  // caller.
  return NewCursorGenerator<ValueItem>(&itervalues_kind, self, prefix);
}

}  // namespace

extern const PyMethodDef kIntCompletionValueMethods[] = {
    {"values", AsMethod(ValuesMethod), METH_FASTCALL | METH_KEYWORDS,
     "IntCompletionZARVO.values(self, unicode prefix=u'') -> list\n\n"
     "The values of the keys below ``prefix``, in the order of items()."},
    {"itervalues", AsMethod(IterValuesMethod), METH_FASTCALL | METH_KEYWORDS,
     "IntCompletionZARVO.itervalues(self, unicode prefix=u'')\n\n"
     "The values of values(), one by one."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
