#ifndef ZARVO_CLASSES_PAYLOAD_BYTES_CLASS_H
#define ZARVO_CLASSES_PAYLOAD_BYTES_CLASS_H

#include <memory>

#include "classes/completion/completion-class.h"

namespace zarvo_module {

// The instance layout of BytesZARVO. Every (key, payload) pair is stored as
// one raw key: the key's UTF-8 bytes, the separator byte, the payload's
// base64 text and a newline. RecordZARVO extends this struct.
struct BytesObject : CompletionObject {
  // The separator given to the constructor (bytes), None before.
  PyObject *b_payload_separator;
  // Its byte, used by every transition and comparison; 0 before.
  zarvodic::CharType c_payload_separator;
  // The enumerator every lookup restarts; null until the first
  // construction or load, and while a lookup walks with it (a lookup nested
  // in a signal handler then walks with one of its own).
  std::unique_ptr<zarvodic::Completer> completer;
};

// The operation table of BytesZARVO: CompletionZARVO's operations, then
// these. RecordZARVO replaces unpack_payloads and items.
struct BytesOperations : CompletionOperations {
  // The raw key of a pair (key: str or None, payload: bytes or None).
  PyObject *(*raw_key)(ZarvoObject *self, PyObject *key, PyObject *payload,
                       bool dispatch);
  // Renews the lookup enumerator. Native only.
  bool (*update_completer)(ZarvoObject *self);
  // The payload list of a str or bytes key, or default_value.
  PyObject *(*get)(ZarvoObject *self, PyObject *key, PyObject *default_value,
                   bool dispatch);
  // Follows the key's bytes and the separator from the root; *index is
  // then the node after the separator. Never raises: a None key goes to the
  // unraisable-exception hook and counts as missing. Native only.
  bool (*follow_key)(ZarvoObject *self, const ByteKey &key,
                     zarvodic::BaseType *index);
  // The payloads of a str key (None raises AttributeError).
  PyObject *(*get_value)(ZarvoObject *self, PyObject *key, bool dispatch);
  // Turns a list of decoded payloads, in place, into what the class reports
  // for them: BytesZARVO keeps the bytes, RecordZARVO unpacks each into its
  // record. False with an error set. Native only.
  bool (*unpack_payloads)(ZarvoObject *self, PyObject *payloads);
  // The payloads of a bytes key.
  PyObject *(*b_get_value)(ZarvoObject *self, const ByteKey &key,
                           bool dispatch);
  // The (key, payload) pairs below a prefix (str or None).
  PyObject *(*items)(ZarvoObject *self, PyObject *prefix, bool dispatch);
  // The similar-key searches that report payloads, each after the search
  // from the root behind it (native only).
  PyObject *(*find_similar_items)(ZarvoObject *self, PyObject *key,
                                  PyObject *replace_chars);
  PyObject *(*similar_items)(ZarvoObject *self, PyObject *key,
                             PyObject *replaces, bool dispatch);
  PyObject *(*find_similar_item_values)(ZarvoObject *self, PyObject *key,
                                        PyObject *replace_chars);
  PyObject *(*similar_item_values)(ZarvoObject *self, PyObject *key,
                                   PyObject *replaces, bool dispatch);
};

inline BytesObject *AsBytes(ZarvoObject *object) {
  return static_cast<BytesObject *>(AsCompletion(object));
}
inline BytesObject *AsBytes(PyObject *object) {
  return AsBytes(AsZarvo(object));
}
// Only for objects of BytesZARVO and its subclasses.
inline const BytesOperations &BytesOperationsOf(ZarvoObject *self) {
  return static_cast<const BytesOperations &>(OperationsOf(self));
}

// The declarations below are grouped by the file defining them.

// bytes-class.cc: the type, allocation and release (reused by
// RecordZARVO), construction and the lookup enumerator.
PyTypeObject *BytesType();
const BytesOperations &BytesTable();
// Readies the type and fills its table from CompletionZARVO's, which must
// be ready.
bool InitBytesType();
PyObject *BytesNew(PyTypeObject *type, PyObject *args, PyObject *kwargs);
void BytesDealloc(PyObject *self);
// The constructor's work once its arguments are bound: sets the
// separator, builds the raw keys of arg's pairs into the automaton,
// dictionary and guide, and renews the lookup enumerator. 0, or -1 with
// an error set.
int InitializeBytes(PyObject *self, PyObject *arg, PyObject *input_is_sorted,
                    PyObject *payload_separator);
bool BytesUpdateCompleter(ZarvoObject *self);

// bytes-raw-keys.cc: _raw_key and the raw keys a constructor builds from.
extern const PyMethodDef kRawKeyMethods[];
PyObject *BytesRawKey(ZarvoObject *self, PyObject *key, PyObject *payload,
                      bool dispatch);
// A lazy iterable of the raw keys of arg's (key, payload) elements, each
// made by the object's _raw_key; null with an error set.
PyObject *NewRawKeySequence(PyObject *self, PyObject *arg);

// bytes-lookups.cc: membership, get, obj[key] and the payloads of a key.
extern const PyMethodDef kBytesLookupMethods[];
// mp_subscript and sq_item: obj[key], a missing key raising KeyError.
PyObject *BytesSubscript(PyObject *self, PyObject *key);
PyObject *BytesItem(PyObject *self, Py_ssize_t index);
int BytesBHasKey(ZarvoObject *self, const ByteKey &key, bool dispatch);
bool BytesHasValue(ZarvoObject *self, zarvodic::BaseType index);
PyObject *BytesGet(ZarvoObject *self, PyObject *key, PyObject *default_value,
                   bool dispatch);
// What get answers for a key's payload list (a new reference, or null
// with an error set, passed on): the list when it holds a payload, else a
// new reference to default_value.
PyObject *PayloadsOrDefault(PyObject *payloads, PyObject *default_value);
bool BytesFollowKey(ZarvoObject *self, const ByteKey &key,
                    zarvodic::BaseType *index);
PyObject *BytesGetValue(ZarvoObject *self, PyObject *key, bool dispatch);
bool BytesUnpackPayloads(ZarvoObject *self, PyObject *payloads);
PyObject *BytesBGetValue(ZarvoObject *self, const ByteKey &key, bool dispatch);

// bytes-enumeration.cc: the keys and (key, payload) pairs below a prefix.
extern const PyMethodDef kBytesEnumerationMethods[];
PyObject *BytesKeys(ZarvoObject *self, PyObject *prefix, bool dispatch);
PyObject *BytesItems(ZarvoObject *self, PyObject *prefix, bool dispatch);

// bytes-iteration.cc: len(), the number of entries, and iter(), the
// generator of iterkeys().
Py_ssize_t BytesLength(PyObject *self);
PyObject *BytesIter(PyObject *self);

// payload-values.cc: values and itervalues, the payloads below a prefix;
// RecordZARVO's unpack them.
extern const PyMethodDef kBytesValueMethods[];
extern const PyMethodDef kRecordValueMethods[];

// bytes-similar.cc: the similar-key searches that report payloads.
extern const PyMethodDef kBytesSimilarMethods[];
PyObject *BytesFindSimilarItems(ZarvoObject *self, PyObject *key,
                                PyObject *replace_chars);
PyObject *BytesSimilarItems(ZarvoObject *self, PyObject *key,
                            PyObject *replaces, bool dispatch);
PyObject *BytesFindSimilarItemValues(ZarvoObject *self, PyObject *key,
                                     PyObject *replace_chars);
PyObject *BytesSimilarItemValues(ZarvoObject *self, PyObject *key,
                                 PyObject *replaces, bool dispatch);

// bytes-persistence.cc: loading and pickling.
extern const PyMethodDef kBytesPersistenceMethods[];
PyObject *BytesFromBytes(ZarvoObject *self, PyObject *data, bool dispatch);
// The pickle form (class, arguments, serialized object). The arguments
// give an empty object with self's separator, preceded by fmt unless it is
// null: (fmt, None, False, separator). An object never constructed has no
// separator to carry and gets the plain form (class, (), ...).
PyObject *ReduceBytes(PyObject *self, PyObject *fmt);
// The arguments of that form alone.
PyObject *BytesArguments(PyObject *self, PyObject *fmt);

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_PAYLOAD_BYTES_CLASS_H
