// The keys and the (key, payload) pairs of BytesZARVO below a prefix, as
// lists or one by one.

#include "classes/payload/bytes-class.h"
#include "classes/payload/payload-entries.h"
#include "runtime/argument-binding.h"
#include "runtime/module-state.h"

namespace zarvo_module {
namespace {

// Lists or generates the entries below a prefix, with the entry type deciding what is reported:
// KeyEntry for keys and KeyPayloadEntry for pairs. The list methods go through BytesKeys and
// BytesItems, which also fill the operation table and can defer to a Python override. The iterator
// methods have no table operation and build their generators directly, each with its own
// GeneratorKind.
GeneratorKind iterkeys_kind = {"iterkeys", "BytesZARVO.iterkeys", nullptr};
GeneratorKind iteritems_kind = {"iteritems", "BytesZARVO.iteritems", nullptr};

PyObject *KeysMethod(PyObject *self, PyObject *const *args,
                     Py_ssize_t num_positional, PyObject *kwnames) {
  return CallWithPrefix("keys", BytesKeys, self, args, num_positional,
                        kwnames);
}

PyObject *ItemsMethod(PyObject *self, PyObject *const *args,
                      Py_ssize_t num_positional, PyObject *kwnames) {
  return CallWithPrefix("items", BytesItems, self, args, num_positional,
                        kwnames);
}

PyObject *IterKeysMethod(PyObject *self, PyObject *const *args,
                         Py_ssize_t num_positional, PyObject *kwnames) {
  return IterateWithPrefix<KeyEntry>(&iterkeys_kind, self, args,
                                     num_positional, kwnames);
}

PyObject *IterItemsMethod(PyObject *self, PyObject *const *args,
                          Py_ssize_t num_positional, PyObject *kwnames) {
  return IterateWithPrefix<KeyPayloadEntry>(&iteritems_kind, self, args,
                                            num_positional, kwnames);
}

}  // namespace

PyObject *BytesKeys(ZarvoObject *self, PyObject *prefix, bool dispatch) {
  PyObject *result;
  // KeysMethod is passed as the class's own method, so that CallOverride can tell an override from
  // it. With dispatch false the lookup is skipped, and an override that calls the base method does
  // not come back to itself.
  if (dispatch && CallOverride(self, names.keys, AsMethod(KeysMethod), &prefix,
                               1, &result)) {
    // An override is Python code and may return something other than a list, so its result is
    // checked before native callers get it.
    return CheckListResult(result);
  }
  return ListPayloadEntries<KeyEntry>(AsPyObject(self), prefix);
}

PyObject *BytesItems(ZarvoObject *self, PyObject *prefix, bool dispatch) {
  PyObject *result;
  if (dispatch && CallOverride(self, names.items, AsMethod(ItemsMethod),
                               &prefix, 1, &result)) {
    return CheckListResult(result);
  }
  return ListPayloadEntries<KeyPayloadEntry>(AsPyObject(self), prefix);
}

// A const array is local to its file by default; extern gives it the external linkage that
// InitBytesType needs to add it. The null entry marks its end.
extern const PyMethodDef kBytesEnumerationMethods[] = {
    {"keys", AsMethod(KeysMethod), METH_FASTCALL | METH_KEYWORDS,
     "BytesZARVO.keys(self, unicode prefix=u'') -> list"},
    {"iterkeys", AsMethod(IterKeysMethod), METH_FASTCALL | METH_KEYWORDS,
     "BytesZARVO.iterkeys(self, unicode prefix=u'')"},
    {"items", AsMethod(ItemsMethod), METH_FASTCALL | METH_KEYWORDS,
     "BytesZARVO.items(self, unicode prefix=u'') -> list"},
    {"iteritems", AsMethod(IterItemsMethod), METH_FASTCALL | METH_KEYWORDS,
     "BytesZARVO.iteritems(self, unicode prefix=u'')"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
