/*
 * Defines the base type: how its objects are allocated and released, and which methods, slots and
 * native operations it has. InitZarvoType fills the static tables and readies the type, and must
 * succeed before objects are made. ZarvoNew then gives an object its operation table and empty
 * native fields, which ZarvoInit fills, and ZarvoDealloc takes the fields down again.
 */
#include "classes/zarvo/zarvo-class.h"

#include <new>

#include "batch/batch-queries.h"
#include "images/image-sharing.h"
#include "images/zero-copy.h"
#include "runtime/class-registry.h"
#include "runtime/method-table.h"
#include "runtime/native-errors.h"

namespace zarvo_module {
namespace {

PyTypeObject zarvo_type;
ZarvoOperations zarvo_table;
MethodTable<40> zarvo_methods;
PySequenceMethods zarvo_sequence;

const char ZARVO_DOC[] =
    "ZARVO(arg=None, input_is_sorted=False)\n\n    Base ZARVO wrapper.\n";

// Derived tables start from such entries and replace some, as RecordZARVO does with items.
void FillTable(ZarvoOperations *table) {
  table->has_key = ZarvoHasKey;
  table->b_has_key = ZarvoBHasKey;
  table->tobytes = ZarvoToBytes;
  table->frombytes = ZarvoFromBytes;
  table->has_value = ZarvoHasValue;
  table->find_similar_keys = ZarvoFindSimilarKeys;
  table->similar_keys = ZarvoSimilarKeys;
  table->prefixes = ZarvoPrefixes;
  table->b_prefixes = ZarvoBPrefixes;
}

}  // namespace

PyTypeObject *ZarvoType() { return &zarvo_type; }
const ZarvoOperations &ZarvoTable() { return zarvo_table; }

PyObject *ZarvoNew(PyTypeObject *type, PyObject *, PyObject *) {
  // Looked up before the allocation, so a failure leaves nothing to free.
  const ZarvoOperations *table = FindOperations(type);
  if (table == nullptr) {
    return nullptr;
  }
  PyObject *object = type->tp_alloc(type, 0);
  if (object == nullptr) {
    return nullptr;
  }
  ZarvoObject *self = AsZarvo(object);
  self->operations = table;
  // tp_alloc returns zeroed memory and runs no C++ constructors, so the native fields are
  // constructed in place.
  new (&self->dct) zarvodic::Dictionary();
  new (&self->zarvo) zarvodic::Zarvo();
  self->generation = 0;
  new (&self->view) ImageView();
  self->key_count = {0, 0, -1};
  return object;
}

void ZarvoDealloc(PyObject *object) {
  ZarvoObject *self = AsZarvo(object);
  PyObject *type;
  PyObject *value;
  PyObject *traceback;
  // A pending exception is set aside, so that the release neither sees nor replaces it.
  PyErr_Fetch(&type, &value, &traceback);
  self->dct.Clear();
  self->zarvo.Clear();
  // The guide of the completion classes is cleared by then.
  self->view.Release();
  // tp_free only returns memory; the fields built by placement new need their destructors called
  // by hand.
  self->view.~ImageView();
  self->dct.~Dictionary();
  self->zarvo.~Zarvo();
  PyErr_Restore(type, value, traceback);
  // Freed through the object's own type, which may be a subclass, to match the tp_alloc used in
  // ZarvoNew.
  Py_TYPE(object)->tp_free(object);
}

bool InitZarvoType() {
  FillTable(&zarvo_table);
  if (!zarvo_methods.Add(kConstructionMethods) ||
      !zarvo_methods.Add(kSortedBuildMethods) ||
      !zarvo_methods.Add(kMembershipMethods) ||
      !zarvo_methods.Add(kPersistenceMethods) ||
      !zarvo_methods.Add(kZeroCopyMethods) ||
      !zarvo_methods.Add(kSharingMethods) ||
      !zarvo_methods.Add(kPrefixQueryMethods) ||
      !zarvo_methods.Add(kSimilarKeyMethods) ||
      !zarvo_methods.Add(kScanningMethods) ||
      !zarvo_methods.Add(kBatchQueryMethods)) {
    return false;
  }

  // Without this slot the in operator would fall back to iteration, which ZarvoIter refuses.
  zarvo_sequence.sq_contains = ZarvoContains;
  zarvo_sequence.sq_length = ZarvoLength;
  zarvo_type.tp_iter = ZarvoIter;
  zarvo_type.tp_getset = kSharingProperties;

  const NativeClassDef def = {
      "zarvo.ZARVO",   ZARVO_DOC, nullptr,      sizeof(ZarvoObject),
      ZarvoNew,        ZarvoInit, ZarvoDealloc, zarvo_methods.defs(),
      &zarvo_sequence, nullptr,   &zarvo_table};
  return ReadyNativeClass(&zarvo_type, def);
}

}  // namespace zarvo_module
