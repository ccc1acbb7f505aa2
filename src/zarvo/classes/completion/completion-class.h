#ifndef ZARVO_CLASSES_COMPLETION_COMPLETION_CLASS_H
#define ZARVO_CLASSES_COMPLETION_COMPLETION_CLASS_H

#include <istream>
#include "completer.h"
#include "guide.h"

#include "classes/zarvo/zarvo-class.h"
#include "classes/zarvo/zarvo-key-count.h"

namespace zarvo_module {

// The instance layout of CompletionZARVO: the fields of ZARVO, then the
// guide that lists every node's children, so that the keys below a node
// can be enumerated. The classes derived from CompletionZARVO extend it.
struct CompletionObject : ZarvoObject {
  zarvodic::Guide guide;
};

// The operation table of CompletionZARVO: ZARVO's operations (tobytes and
// frombytes replaced, so that the guide travels with the dictionary), then
// keys. The derived classes' tables extend it.
struct CompletionOperations : ZarvoOperations {
  // The stored keys below a prefix (str or None), in byte order.
  PyObject *(*keys)(ZarvoObject *self, PyObject *prefix, bool dispatch);
};

inline CompletionObject *AsCompletion(ZarvoObject *object) {
  return static_cast<CompletionObject *>(object);
}
inline CompletionObject *AsCompletion(PyObject *object) {
  return AsCompletion(AsZarvo(object));
}
// Only for objects of CompletionZARVO and its subclasses, whose tables are
// at least CompletionOperations.
inline const CompletionOperations &CompletionOperationsOf(ZarvoObject *self) {
  return static_cast<const CompletionOperations &>(OperationsOf(self));
}

// The declarations below are grouped by the file defining them.

// completion-class.cc: the type, allocation, release and construction
// (reused by the derived classes), and the walk's start.
PyTypeObject *CompletionType();
// Builds the guide of the object's automaton and dictionary, which a
// construction left in it; false with an error set.
bool BuildCompletionGuide(PyObject *object);
const CompletionOperations &CompletionTable();
// Readies the type and fills its table from ZARVO's, which must be ready.
bool InitCompletionType();
PyObject *CompletionNew(PyTypeObject *type, PyObject *args, PyObject *kwargs);
void CompletionDealloc(PyObject *self);
int CompletionInit(PyObject *self, PyObject *args, PyObject *kwargs);
// Follows a byte prefix from the root, up to its first zero byte, and
// starts the completer, which must be set to self's dictionary and guide,
// at the node reached. False when the prefix cannot be followed.
bool StartBelowPrefix(CompletionObject *self, const char *prefix,
                      Py_ssize_t size, zarvodic::Completer *completer);

// completion-queries.cc: keys, iterkeys, has_keys_with_prefix and
// _transitions.
extern const PyMethodDef kCompletionQueryMethods[];
PyObject *CompletionKeys(ZarvoObject *self, PyObject *prefix, bool dispatch);
// The prefix argument of the enumerating methods, positional or by keyword:
// '' when not given, else exactly a str or None. A borrowed reference, or
// null with an error set.
PyObject *BindPrefixArgument(const char *function_name, PyObject *const *args,
                             Py_ssize_t num_positional, PyObject *kwnames);

// completion-persistence.cc: the serialized object, dictionary image then
// guide image.
extern const PyMethodDef kCompletionPersistenceMethods[];
PyObject *CompletionToBytes(ZarvoObject *self, bool dispatch);
PyObject *CompletionFromBytes(ZarvoObject *self, PyObject *data,
                              bool dispatch);

// completion-size.cc: len(), the number of keys iterkeys() lists, counted
// node by node along the completer's rules and cached until the object is
// loaded again.
Py_ssize_t CompletionLength(PyObject *self);
// The keys the completer lists from the root and, when separator is a byte
// (not -1), how many of them hold it: the payload classes' entries.
CountOutcome CountListedKeys(CompletionObject *self, int separator,
                             CountSignals *signals, Tally *tally);

// completion-iteration.cc: iter(), the generator of iterkeys().
PyObject *CompletionIter(PyObject *self);

// The walks shared by the list methods and generators are in
// completion-walks.h, the resumable walk of the generators in
// completion-cursor.h.

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_COMPLETION_COMPLETION_CLASS_H
