// The similar-key searches of BytesZARVO that report payloads: the variants
// of a query with their payload lists, or the payload lists alone.

#include "classes/payload/bytes-class.h"
#include "classes/zarvo/zarvo-similar-search.h"
#include "runtime/argument-binding.h"
#include "runtime/module-state.h"
#include "runtime/type-checks.h"

namespace zarvo_module {
namespace {

// A walk that reached the end of the query found a key when the separator
// leaves its node; the key's payloads are below the separator.
int PayloadsAtEnd(ZarvoObject *self, zarvodic::BaseType index,
                  Ref *payloads) {
  if (!self->dct.Follow(AsBytes(self)->c_payload_separator, &index)) {
    return 0;
  }
  *payloads = Ref(BytesOperationsOf(self).value_for_index(self, index));
  return *payloads ? 1 : -1;
}

// Reports (key, payloads): a branch carries the text decided so far.
struct SimilarItemsPolicy {
  PyObject *BranchCarry(PyObject *current_prefix, PyObject *key,
                        Py_ssize_t start_pos, Py_ssize_t word_pos,
                        PyObject *u_replace_char) const {
    Ref kept(PyUnicode_Substring(key, start_pos, word_pos));
    Ref head(kept ? PyNumber_Add(current_prefix, kept.get()) : nullptr);
    // None as the replacement fails as adding None to a str does.
    return head ? PyNumber_Add(head.get(), u_replace_char) : nullptr;
  }

  int EndEntry(ZarvoObject *self, PyObject *current_prefix, PyObject *key,
               Py_ssize_t start_pos, zarvodic::BaseType index,
               Ref *entry) const {
    Ref payloads;
    const int found = PayloadsAtEnd(self, index, &payloads);
    if (found <= 0) {
      return found;
    }
    Ref rest(PyUnicode_Substring(key, start_pos, PyUnicode_GET_LENGTH(key)));
    Ref text(rest ? PyNumber_Add(current_prefix, rest.get()) : nullptr);
    if (!text) {
      return -1;
    }
    *entry = Ref(PyTuple_Pack(2, text.get(), payloads.get()));
    return *entry ? 1 : -1;
  }
};

// Reports payload lists alone: no text is built, a branch only continues
// at the position after the replaced character.
struct SimilarItemValuesPolicy {
  PyObject *BranchCarry(PyObject *, PyObject *, Py_ssize_t, Py_ssize_t,
                        PyObject *) const {
    Py_RETURN_NONE;
  }

  int EndEntry(ZarvoObject *self, PyObject *, PyObject *, Py_ssize_t,
               zarvodic::BaseType index, Ref *entry) const {
    return PayloadsAtEnd(self, index, entry);
  }
};

// key and replaces of both searches: exactly a str and exactly a dict (or
// None). False with the TypeError set.
bool BindSearchArguments(const char *function_name, PyObject *const *args,
                         Py_ssize_t num_positional, PyObject *kwnames,
                         PyObject **key, PyObject **replaces) {
  static const char *const argument_names[] = {"key", "replaces"};
  const Signature signature = {function_name, argument_names, 2, 2};
  PyObject *values[2];
  if (!BindArguments(signature, args, num_positional, kwnames, values) ||
      !CheckArgumentType(values[0], &PyUnicode_Type, "key") ||
      !CheckArgumentType(values[1], &PyDict_Type, "replaces")) {
    return false;
  }
  *key = values[0];
  *replaces = values[1];
  return true;
}

PyObject *SimilarItemsMethod(PyObject *self, PyObject *const *args,
                             Py_ssize_t num_positional, PyObject *kwnames) {
  PyObject *key;
  PyObject *replaces;
  if (!BindSearchArguments("similar_items", args, num_positional, kwnames,
                           &key, &replaces)) {
    return nullptr;
  }
  return BytesSimilarItems(AsZarvo(self), key, replaces, false);
}

PyObject *SimilarItemValuesMethod(PyObject *self, PyObject *const *args,
                                  Py_ssize_t num_positional,
                                  PyObject *kwnames) {
  PyObject *key;
  PyObject *replaces;
  if (!BindSearchArguments("similar_item_values", args, num_positional,
                           kwnames, &key, &replaces)) {
    return nullptr;
  }
  return BytesSimilarItemValues(AsZarvo(self), key, replaces, false);
}

// The override step of both searches; true when it decided *result.
bool CallSearchOverride(ZarvoObject *self, PyObject *name, FastcallMethod own,
                        PyObject *key, PyObject *replaces, PyObject **result) {
  PyObject *const args[] = {key, replaces};
  if (!CallOverride(self, name, AsMethod(own), args, 2, result)) {
    return false;
  }
  *result = CheckListResult(*result);
  return true;
}

bool CheckQuery(PyObject *key) {
  if (key == Py_None) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return false;
  }
  return true;
}

}  // namespace

PyObject *BytesSimilarItemsFrom(ZarvoObject *self, PyObject *current_prefix,
                                PyObject *key, zarvodic::BaseType cur_index,
                                PyObject *replace_chars) {
  return SearchSimilar(self, SimilarItemsPolicy(), key,
                       PyUnicode_GET_LENGTH(current_prefix), current_prefix,
                       cur_index, replace_chars);
}

PyObject *BytesSimilarItems(ZarvoObject *self, PyObject *key,
                            PyObject *replaces, bool dispatch) {
  PyObject *result;
  if (dispatch && CallSearchOverride(self, names.similar_items,
                                     SimilarItemsMethod, key, replaces,
                                     &result)) {
    return result;
  }
  if (!CheckQuery(key)) {
    return nullptr;
  }
  return BytesOperationsOf(self).similar_items_from(
      self, names.empty_str, key, self->dct.root(), replaces);
}

PyObject *BytesSimilarItemValuesFrom(ZarvoObject *self, Py_ssize_t start_pos,
                                     PyObject *key,
                                     zarvodic::BaseType cur_index,
                                     PyObject *replace_chars) {
  return SearchSimilar(self, SimilarItemValuesPolicy(), key, start_pos,
                       Py_None, cur_index, replace_chars);
}

PyObject *BytesSimilarItemValues(ZarvoObject *self, PyObject *key,
                                 PyObject *replaces, bool dispatch) {
  PyObject *result;
  if (dispatch && CallSearchOverride(self, names.similar_item_values,
                                     SimilarItemValuesMethod, key, replaces,
                                     &result)) {
    return result;
  }
  if (!CheckQuery(key)) {
    return nullptr;
  }
  return BytesOperationsOf(self).similar_item_values_from(
      self, 0, key, self->dct.root(), replaces);
}

// What both searches' docstrings say of their table.
#define REPLACES_DOC                                               \
  "``replaces`` is an object obtained from\n"                      \
  "``ZARVO.compile_replaces(mapping)`` where mapping is a dict\n"  \
  "that maps single-char unicode strings to other single-char\n"   \
  "unicode strings."

extern const PyMethodDef kBytesSimilarMethods[] = {
    {"similar_items", AsMethod(SimilarItemsMethod),
    METH_FASTCALL | METH_KEYWORDS,
    "BytesZARVO.similar_items(self, unicode key, dict replaces) -> list\n\n"
    "Return a list of (key, value) tuples for all variants of ``key``\n"
    "in this ZARVO according to ``replaces``.\n\n" REPLACES_DOC},
    {"similar_item_values", AsMethod(SimilarItemValuesMethod),
    METH_FASTCALL | METH_KEYWORDS,
    "BytesZARVO.similar_item_values(self, unicode key, dict replaces) -> "
    "list\n\n"
    "Return a list of values for all variants of ``key``\n"
    "in this ZARVO according to ``replaces``.\n\n" REPLACES_DOC},
    {nullptr, nullptr, 0, nullptr},
};

#undef REPLACES_DOC

}  // namespace zarvo_module
