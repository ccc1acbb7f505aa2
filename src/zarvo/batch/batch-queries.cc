// The batch query methods: their arguments bound, then the walk of the
// query (batch-membership.cc, batch-prefixes.cc, batch-int-values.cc,
// batch-payloads.cc).

#include "batch/batch-queries.h"

#include "batch/batch-answers.h"
#include "classes/int/int-class.h"
#include "classes/int/int-completion-class.h"
#include "runtime/argument-binding.h"

namespace zarvo_module {
namespace {

// Takes METH_O, so keys arrives as the one positional argument. The walk picks its output from the
// input: an Arrow exporter gives a boolean column, anything else a list of True and False. In the
// payload classes a key holding a zero byte answers False without its last node being looked at.
PyObject *ContainsManyMethod(PyObject *self, PyObject *keys) {
  return batch::ContainsMany(AsZarvo(self), keys);
}

// Both input kinds are walked with the lock held, since each stored end is checked through the
// class's has_value. In a Python iterable a None raises here, whereas a null string of a column
// only gives a null entry.
PyObject *PrefixesManyMethod(PyObject *self, PyObject *strings) {
  return batch::PrefixesMany(AsZarvo(self), strings);
}

// Shared by the three get_many methods. The outputs are written only on success, so a caller that
// gets false must return nullptr at once without reading them. No reference is taken here on
// either object.
bool BindGetMany(PyObject *const *args, Py_ssize_t num_positional,
                 PyObject *kwnames, PyObject **keys,
                 PyObject **default_value) {
  // The order here fixes the slots of values below: index 0 is keys, index 1 is default.
  static const char *const argument_names[] = {"keys", "default"};
  // Two names, of which only the first is required. For get_many(ks) the second slot stays null;
  // for get_many(ks, default=0) it holds the 0.
  static const Signature signature = {"get_many", argument_names, 2, 1};
  PyObject *values[2];
  if (!BindArguments(signature, args, num_positional, kwnames, values)) {
    return false;
  }
  *keys = values[0];
  *default_value = values[1] != nullptr ? values[1] : Py_None;
  // default_value is non-null from here on, and an omitted default cannot be told from an explicit
  // None. The payload walks rely on both: they compare it with Py_None by identity and take
  // references to it without a null check.
  return true;
}

PyObject *IntGetManyMethod(PyObject *self, PyObject *const *args,
                           Py_ssize_t num_positional, PyObject *kwnames) {
  PyObject *keys;
  PyObject *default_value;
  if (!BindGetMany(args, num_positional, kwnames, &keys, &default_value)) {
    return nullptr;
  }
  ZarvoObject *object = AsZarvo(self);
  // The downcast is unchecked: it holds only while this method is installed on classes whose
  // operations are an IntZarvoOperations.
  return batch::IntGetMany(
      object,
      static_cast<const IntZarvoOperations &>(OperationsOf(object)).lookups,
      keys, default_value);
}

// Differs from IntGetManyMethod only in the operations type it casts to. The lookups member is
// reached through a different struct, so the two methods cannot stand in for each other, though
// both end in the same batch::IntGetMany.
PyObject *IntCompletionGetManyMethod(PyObject *self, PyObject *const *args,
                                     Py_ssize_t num_positional,
                                     PyObject *kwnames) {
  PyObject *keys;
  PyObject *default_value;
  if (!BindGetMany(args, num_positional, kwnames, &keys, &default_value)) {
    return nullptr;
  }
  ZarvoObject *object = AsZarvo(self);
  return batch::IntGetMany(
      object,
      static_cast<const IntCompletionOperations &>(OperationsOf(object))
          .lookups,
      keys, default_value);
}

// Serves both payload tables below. PayloadGetMany tells records from plain payloads by the
// object's type at run time, so no cast of the operations is needed here.
PyObject *BytesGetManyMethod(PyObject *self, PyObject *const *args,
                             Py_ssize_t num_positional, PyObject *kwnames) {
  PyObject *keys;
  PyObject *default_value;
  if (!BindGetMany(args, num_positional, kwnames, &keys, &default_value)) {
    return nullptr;
  }
  return batch::PayloadGetMany(AsZarvo(self), keys, default_value);
}

}  // namespace

// A const at namespace scope has internal linkage unless declared extern, so extern here matches
// the header and lets other files link to the tables. The all-null entry ends each table, as
// CPython expects.
extern const PyMethodDef kBatchQueryMethods[] = {
    {"contains_many", ContainsManyMethod, METH_O,
     "ZARVO.contains_many(self, keys) -> ArrowColumn | list\n\n"
     "Membership of many keys: ``[key in self for key in keys]``, the keys\n"
     "walked together natively. ``keys`` is any iterable of str (or of\n"
     "what ``in`` takes), or an Arrow column of utf8, large_utf8 or\n"
     "string_view strings (anything with ``__arrow_c_array__`` or\n"
     "``__arrow_c_stream__``), read in place with the interpreter lock\n"
     "released; its answer is then an ArrowColumn of booleans, a null key\n"
     "answering False. The class's own lookup answers: a Python override\n"
     "of ``__contains__`` or ``has_key`` is not called."},
    {"prefixes_many", PrefixesManyMethod, METH_O,
     "ZARVO.prefixes_many(self, strings) -> ArrowColumn | list\n\n"
     "The stored prefixes of many strings: ``[self.prefixes(s) for s in\n"
     "strings]``, the strings walked together natively. ``strings`` is any\n"
     "iterable of str, or an Arrow column of strings, read in place; its\n"
     "answer is then an ArrowColumn of list<utf8> (large_list<large_utf8>\n"
     "past 2 GiB of prefixes), a null string giving a null entry. The\n"
     "class's own lookup answers: a Python override of ``prefixes`` or\n"
     "``b_prefixes`` is not called."},
    {nullptr, nullptr, 0, nullptr},
};

// CLASS must be a string literal, because it is joined to the text by literal concatenation:
// "IntZARVO" gives a docstring that starts "IntZARVO.get_many(self, keys".
#define ZARVO_INT_GET_MANY_DOC(CLASS)                                   \
  CLASS                                                                 \
  ".get_many(self, keys, default=None) -> ArrowColumn | list\n\n"       \
  "The values of many keys: ``[self.get(key, default) for key in\n"     \
  "keys]``, the keys walked together natively. ``keys`` is any\n"       \
  "iterable of str (or of what ``get`` takes), or an Arrow column of\n" \
  "strings, read in place with the interpreter lock released; its\n"    \
  "answer is then an ArrowColumn of int64 values, ``default`` (an\n"    \
  "int, or None for a null) for a missing or null key. The class's\n"   \
  "own lookup answers: a Python override of ``get`` is not called."

// The flags must agree with the method's four parameters. CPython passes keyword values in args
// after the positional ones, with their names in kwnames: get_many(ks, default=0) comes with
// num_positional 1 and the 0 in args[1].
extern const PyMethodDef kIntBatchMethods[] = {
    {"get_many", AsMethod(IntGetManyMethod), METH_FASTCALL | METH_KEYWORDS,
     ZARVO_INT_GET_MANY_DOC("IntZARVO")},
    {nullptr, nullptr, 0, nullptr},
};

extern const PyMethodDef kIntCompletionBatchMethods[] = {
    {"get_many", AsMethod(IntCompletionGetManyMethod),
     METH_FASTCALL | METH_KEYWORDS,
     ZARVO_INT_GET_MANY_DOC("IntCompletionZARVO")},
    {nullptr, nullptr, 0, nullptr},
};

#undef ZARVO_INT_GET_MANY_DOC

// For a column of keys, a default other than None raises TypeError in this class instead of
// falling back to a list.
extern const PyMethodDef kBytesBatchMethods[] = {
    {"get_many", AsMethod(BytesGetManyMethod), METH_FASTCALL | METH_KEYWORDS,
     "BytesZARVO.get_many(self, keys, default=None) -> ArrowColumn | list\n\n"
     "The payloads of many keys: ``[self.get(key, default) for key in\n"
     "keys]``. ``keys`` is any iterable of str (or of what ``get`` takes),\n"
     "or an Arrow column of strings, read in place; its answer is then an\n"
     "ArrowColumn of list<binary> (large_list<large_binary> past 2 GiB of\n"
     "payloads), a missing or null key giving a null entry, and\n"
     "``default`` must be None. RecordZARVO has no Arrow type for its\n"
     "records: it answers a list either way, a null key giving\n"
     "``default``. The class's own lookup answers: a Python override of\n"
     "``get`` is not called."},
    {nullptr, nullptr, 0, nullptr},
};

// The same function as in the table above, listed apart for its own docstring. A column falls back
// to a list, one get per key, when default is not None or the format has no Arrow type; an object
// that has no format yet takes that path too.
extern const PyMethodDef kRecordBatchMethods[] = {
    {"get_many", AsMethod(BytesGetManyMethod), METH_FASTCALL | METH_KEYWORDS,
     "RecordZARVO.get_many(self, keys, default=None) -> ArrowColumn | list\n\n"
     "The records of many keys: ``[self.get(key, default) for key in\n"
     "keys]``. ``keys`` is any iterable of str (or of what ``get`` takes),\n"
     "or an Arrow column of strings, read in place with the interpreter\n"
     "lock released; with ``default`` None its answer is then an\n"
     "ArrowColumn of list<struct<f0, f1, ...>> (large_list past 2**31 - 1\n"
     "records), one field a value of the record in the order unpack gives\n"
     "them: integers of the format's sizes, float16, float32 or float64,\n"
     "bool for ?, fixed_size_binary for c and Ns (x pads), big-endian\n"
     "values in Arrow's order; a missing or null key gives a null entry.\n"
     "A format with p or P, or a default other than None, answers a list,\n"
     "a null key giving ``default``. The class's own lookup answers: a\n"
     "Python override of ``get`` is not called."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
