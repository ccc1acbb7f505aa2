// The class IntZARVO: a read-only mapping from keys to integers stored in
// the automaton itself.

#include "classes/int/int-class.h"

#include "batch/batch-queries.h"
#include "classes/zarvo/zarvo-class.h"
#include "runtime/class-registry.h"
#include "runtime/method-table.h"

namespace zarvo_module {
namespace {

// The type's slots and the definition below point into these objects, so they have static storage
// and last as long as the type. InitIntZarvoType must fill them before the type is readied.
PyTypeObject int_zarvo_type;
IntZarvoOperations int_zarvo_table;
MethodTable<8> int_zarvo_methods;
PySequenceMethods int_zarvo_sequence;
PyMappingMethods int_zarvo_mapping;

const char INT_ZARVO_DOC[] =
    "IntZARVO(arg=None, input_is_sorted=False)\n\n"
    "    Dict-like class based on ZARVO.\n"
    "    It can store integer values for unicode keys.\n";

struct IntZarvoTraits {
  static PyTypeObject *Type() { return &int_zarvo_type; }
  static const IntLookupOperations &Lookups(ZarvoObject *self) {
    // The downcast holds only for an object whose table really is an IntZarvoOperations.
    // IntCompletionOperations extends CompletionOperations instead, so that class brings traits of
    // its own with the same shape.
    return static_cast<const IntZarvoOperations &>(OperationsOf(self)).lookups;
  }
  static constexpr const char *GET_DOC =
      "IntZARVO.get(self, key, default=None)\n\n"
      "Return value for the given key or ``default`` if the key is not "
      "found.";
  static constexpr const char *GET_VALUE_DOC =
      "IntZARVO.get_value(self, unicode key) -> int";
  static constexpr const char *B_GET_VALUE_DOC =
      "IntZARVO.b_get_value(self, bytes key) -> int";
  static constexpr const char *GET_VALUE_CONTEXT = "zarvo.IntZARVO.get_value";
  static constexpr const char *B_GET_VALUE_CONTEXT =
      "zarvo.IntZARVO.b_get_value";
};

using Lookups = IntLookups<IntZarvoTraits>;

// ZARVO's release; a function of its own (see NativeClassDef).
void IntZarvoDealloc(PyObject *self) { ZarvoDealloc(self); }

}  // namespace

PyTypeObject *IntZarvoType() { return &int_zarvo_type; }

bool InitIntZarvoType() {
  // Assigns only the ZarvoOperations part of the table, as a copy. ZARVO's table must therefore be
  // complete by now, since entries set there later would not show up here; the lookups member is
  // untouched and filled next.
  static_cast<ZarvoOperations &>(int_zarvo_table) = ZarvoTable();
  Lookups::FillTable(&int_zarvo_table.lookups);
  // The first Add that fails ends the chain, and the type is then never readied.
  if (!int_zarvo_methods.Add(Lookups::kMethods) ||
      !int_zarvo_methods.Add(kIntBatchMethods)) {
    return false;
  }

  Lookups::FillProtocols(&int_zarvo_sequence, &int_zarvo_mapping);
  // len() is ZARVO's, inherited; iter() names the class that can list.
  int_zarvo_type.tp_iter = [](PyObject *self) {
    return RefuseIteration(self, "IntZARVO", "IntCompletionZARVO");
  };

  // The instance size is ZARVO's own because the class adds no fields: the integers are in the
  // dictionary. The definition is a local, but the tables and texts it points to are static.
  const NativeClassDef def = {"zarvo.IntZARVO",
                              INT_ZARVO_DOC,
                              ZarvoType(),
                              sizeof(ZarvoObject),
                              ZarvoNew,
                              Lookups::Init,
                              IntZarvoDealloc,
                              int_zarvo_methods.defs(),
                              &int_zarvo_sequence,
                              &int_zarvo_mapping,
                              &int_zarvo_table};
  return ReadyNativeClass(&int_zarvo_type, def);
}

}  // namespace zarvo_module
