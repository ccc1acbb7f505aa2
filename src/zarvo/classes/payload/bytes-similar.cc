// The similar-key searches of BytesZARVO that report payloads: the variants
// of a query with their payload lists, or the payload lists alone.

#include <memory>

#include "classes/payload/bytes-class.h"
#include "classes/payload/payload-decoding.h"
#include "classes/zarvo/zarvo-similar-search.h"
#include "runtime/argument-binding.h"
#include "runtime/module-state.h"
#include "runtime/type-checks.h"

namespace zarvo_module {
namespace {

// A walk that reached the end of the query found a key when the separator
// leaves its node; the texts of the key's payloads are below the separator.
// Natively, with an enumerator of the search's own.
class PayloadTexts {
 public:
  bool Gather(ZarvoObject *self, zarvodic::BaseType index, EntryArena *arena,
              std::size_t *count, WalkWatch *watch, WalkCheck *check) {
    if (!self->dct.Follow(AsBytes(self)->c_payload_separator, &index)) {
      return false;
    }
    if (!completer_) {
      completer_ = std::make_unique<zarvodic::Completer>(self->dct,
                                                         AsBytes(self)->guide);
    }
    completer_->Start(index, "", 0);
    while (completer_->Next()) {
      arena->Add(completer_->key(), completer_->length(), 0);
      ++*count;
      if ((*check = watch->Step()) != WalkCheck::GO_ON) {
        break;
      }
    }
    return true;
  }

 private:
  std::unique_ptr<zarvodic::Completer> completer_;
};

// The payloads of a key from the next count texts, as the class reports
// them; null with an error set.
PyObject *PayloadsOfTexts(ZarvoObject *self, EntryArena::Reader *texts,
                          std::size_t count) {
  Ref payloads(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!payloads) {
    return nullptr;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!texts->Next()) {
      PyErr_SetString(PyExc_SystemError, "payload texts missing");
      return nullptr;
    }
    PyObject *payload = DecodePayload(texts->data(), texts->length());
    if (payload == nullptr) {
      return nullptr;
    }
    PyList_SET_ITEM(payloads.get(), static_cast<Py_ssize_t>(i), payload);
  }
  if (!BytesOperationsOf(self).unpack_payloads(self, payloads.get())) {
    return nullptr;
  }
  return payloads.release();
}

// Reports (key, payloads).
struct SimilarItemsPolicy : PayloadTexts {
  static constexpr bool kBuildsText = true;

  PyObject *Make(ZarvoObject *self, Ref text, EntryArena::Reader *texts,
                 std::size_t count) {
    Ref payloads(PayloadsOfTexts(self, texts, count));
    if (!payloads) {
      return nullptr;
    }
    return PyTuple_Pack(2, text.get(), payloads.get());
  }
};

// Reports payload lists alone: no text is built, so a replacement's text
// is never used.
struct SimilarItemValuesPolicy : PayloadTexts {
  static constexpr bool kBuildsText = false;

  PyObject *Make(ZarvoObject *self, Ref, EntryArena::Reader *texts,
                 std::size_t count) {
    return PayloadsOfTexts(self, texts, count);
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

PyObject *BytesFindSimilarItems(ZarvoObject *self, PyObject *key,
                                PyObject *replace_chars) {
  return SearchSimilar<SimilarItemsPolicy>(self, key, replace_chars);
}

PyObject *BytesSimilarItems(ZarvoObject *self, PyObject *key,
                            PyObject *replaces, bool dispatch) {
  PyObject *result;
  if (dispatch &&
      CallSearchOverride(self, names.similar_items, SimilarItemsMethod, key,
                         replaces, &result)) {
    return result;
  }
  if (!CheckQuery(key)) {
    return nullptr;
  }
  return BytesOperationsOf(self).find_similar_items(self, key, replaces);
}

PyObject *BytesFindSimilarItemValues(ZarvoObject *self, PyObject *key,
                                     PyObject *replace_chars) {
  return SearchSimilar<SimilarItemValuesPolicy>(self, key, replace_chars);
}

PyObject *BytesSimilarItemValues(ZarvoObject *self, PyObject *key,
                                 PyObject *replaces, bool dispatch) {
  PyObject *result;
  if (dispatch &&
      CallSearchOverride(self, names.similar_item_values,
                         SimilarItemValuesMethod, key, replaces, &result)) {
    return result;
  }
  if (!CheckQuery(key)) {
    return nullptr;
  }
  return BytesOperationsOf(self).find_similar_item_values(self, key, replaces);
}

// What both searches' docstrings say of their table.
#define REPLACES_DOC                                              \
  "``replaces`` is an object obtained from\n"                     \
  "``ZARVO.compile_replaces(mapping)`` where mapping is a dict\n" \
  "that maps single-char unicode strings to other single-char\n"  \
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
