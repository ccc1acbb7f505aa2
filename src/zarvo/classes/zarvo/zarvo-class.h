#ifndef ZARVO_CLASSES_ZARVO_ZARVO_CLASS_H
#define ZARVO_CLASSES_ZARVO_ZARVO_CLASS_H

#include <functional>

#include "runtime/operation-table.h"

namespace zarvodic {
class ZarvoBuilder;
}  // namespace zarvodic

namespace zarvo_module {

// The class ZARVO. The derived classes reuse its allocation, release and
// slot implementations. The declarations are grouped by the file defining
// them.

// zarvo-class.cc: the type, its table, allocation and release. tp_new and
// tp_dealloc construct and destroy the native fields in place; the table is
// that of the type's nearest native class.
PyTypeObject *ZarvoType();
const ZarvoOperations &ZarvoTable();
// Readies the type and fills its operation table; false with an error set.
bool InitZarvoType();
PyObject *ZarvoNew(PyTypeObject *type, PyObject *args, PyObject *kwargs);
void ZarvoDealloc(PyObject *self);

// zarvo-construction.cc: tp_init and the shared steps of every
// constructor: the keys are encoded and sorted unless sorted already, then
// handed to the object's _build_from_iterable.
extern const PyMethodDef kConstructionMethods[];
int ZarvoInit(PyObject *self, PyObject *args, PyObject *kwargs);
// The constructor arguments arg=None, input_is_sorted=False of every class,
// as borrowed references; false with the argument-parsing TypeError set.
bool BindInitArguments(PyObject *args, PyObject *kwargs, PyObject **arg,
                       PyObject **input_is_sorted);
int InitializeZarvo(PyObject *self, PyObject *arg, PyObject *input_is_sorted);
// Replaces the object's contents with the automaton and double array of
// the keys insert puts into the builder (false with an error set, the
// object unchanged). The completion classes build their guide after.
bool BuildZarvo(ZarvoObject *self,
                const std::function<bool(zarvodic::ZarvoBuilder *)> &insert);
// What the keys of a list add up to in bytes, one more for each, for
// sizing the builder's table; characters stand in for the UTF-8 bytes of
// a str, which is close enough for that.
zarvodic::SizeType ListKeyBytes(PyObject *list);
// One item as _build_from_iterable reads it (a key, or a pair of key and
// value), inserted with the lock held; false with its error set.
bool InsertItem(PyObject *item, zarvodic::ZarvoBuilder *builder);
// The Error of a key the builder refused: out of order, empty or holding a
// zero byte. Returns false.
bool RaiseCantInsert(const char *key, Py_ssize_t size,
                     zarvodic::ValueType value);

// zarvo-sorted-sequence.cc: _build_from_iterable's insertion of a list or
// tuple (exact types), its keys copied a batch at a time with the lock held
// and inserted with it released. Every item is read, refused and inserted
// as InsertItem does, in the same order.
bool InsertSortedSequence(PyObject *sequence, zarvodic::ZarvoBuilder *builder);

// zarvo-sorted-build.cc: fromsorted and fromsortedfile, builds from keys
// in byte order that are never all held.
extern const PyMethodDef kSortedBuildMethods[];

// zarvo-membership.cc: `key in obj`, has_key, b_has_key and the sizes.
extern const PyMethodDef kMembershipMethods[];
int ZarvoContains(PyObject *self, PyObject *key);
int ZarvoHasKey(ZarvoObject *self, PyObject *key, bool dispatch);
int ZarvoBHasKey(ZarvoObject *self, const ByteKey &key, bool dispatch);
bool ZarvoHasValue(ZarvoObject *self, zarvodic::BaseType index);

// zarvo-persistence.cc: tobytes, frombytes, read, write, load, save and
// pickling (frombuffer and mmap are images/zero-copy.cc's).
extern const PyMethodDef kPersistenceMethods[];
PyObject *ZarvoToBytes(ZarvoObject *self, bool dispatch);
PyObject *ZarvoFromBytes(ZarvoObject *self, PyObject *data, bool dispatch);

// zarvo-prefixes.cc: the stored keys that are prefixes of a key.
extern const PyMethodDef kPrefixQueryMethods[];
PyObject *ZarvoPrefixes(ZarvoObject *self, PyObject *key, bool dispatch);
PyObject *ZarvoBPrefixes(ZarvoObject *self, const ByteKey &b_key,
                         bool dispatch);

// zarvo-scanning.cc: matches, itermatches, tokenize and itertokenize, the
// stored keys found inside a text.
extern const PyMethodDef kScanningMethods[];

// zarvo-size.cc: len(), the keys counted over the double array (the
// labels of each node tried), cached until the object is loaded again.
Py_ssize_t ZarvoLength(PyObject *self);

// zarvo-iteration.cc: iter(), refused with a TypeError naming the class
// that cannot enumerate its keys and the one that can.
PyObject *ZarvoIter(PyObject *self);
PyObject *RefuseIteration(PyObject *self, const char *native_class,
                          const char *enumerating_class);

// zarvo-similar.cc: similar_keys and compile_replaces.
extern const PyMethodDef kSimilarKeyMethods[];
PyObject *ZarvoFindSimilarKeys(ZarvoObject *self, PyObject *key,
                               PyObject *replace_chars);
PyObject *ZarvoSimilarKeys(ZarvoObject *self, PyObject *key,
                           PyObject *replaces, bool dispatch);

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_ZARVO_ZARVO_CLASS_H
