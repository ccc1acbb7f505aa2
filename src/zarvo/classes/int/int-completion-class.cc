// The class IntCompletionZARVO: the integer-valued mapping of IntZARVO with
// the guide of CompletionZARVO, so that the pairs below a prefix can be
// enumerated.

#include "classes/int/int-completion-class.h"

#include "batch/batch-queries.h"
#include "runtime/class-registry.h"
#include "runtime/method-table.h"

namespace zarvo_module {
namespace {

PyTypeObject int_completion_type;
// One table serves the whole class: the part inherited from CompletionOperations, the lookups and
// items are each filled by InitIntCompletionType, and the traits below read the lookups back
// through the object.
IntCompletionOperations int_completion_table;
MethodTable<12> int_completion_methods;
PySequenceMethods int_completion_sequence;
PyMappingMethods int_completion_mapping;

const char INT_COMPLETION_DOC[] =
    "IntCompletionZARVO(arg=None, input_is_sorted=False)\n\n"
    "    Dict-like class based on ZARVO.\n"
    "    It can store integer values for unicode keys and support key "
    "completion.\n";

struct IntCompletionTraits {
  static PyTypeObject *Type() { return &int_completion_type; }
  static const IntLookupOperations &Lookups(ZarvoObject *self) {
    // Valid only for objects whose table is an IntCompletionOperations, since the lookups are
    // found at that struct's own offset, after the completion operations.
    return static_cast<const IntCompletionOperations &>(OperationsOf(self))
        .lookups;
  }
  static constexpr const char *GET_DOC =
      "IntCompletionZARVO.get(self, key, default=None)\n\n"
      "Return value for the given key or ``default`` if the key is not "
      "found.";
  static constexpr const char *GET_VALUE_DOC =
      "IntCompletionZARVO.get_value(self, unicode key) -> int";
  static constexpr const char *B_GET_VALUE_DOC =
      "IntCompletionZARVO.b_get_value(self, bytes key) -> int";
  static constexpr const char *GET_VALUE_CONTEXT =
      "zarvo.IntCompletionZARVO.get_value";
  static constexpr const char *B_GET_VALUE_CONTEXT =
      "zarvo.IntCompletionZARVO.b_get_value";
};

using Lookups = IntLookups<IntCompletionTraits>;

// CompletionZARVO's release; a function of its own (see NativeClassDef).
void IntCompletionDealloc(PyObject *self) { CompletionDealloc(self); }

}  // namespace

PyTypeObject *IntCompletionType() { return &int_completion_type; }

bool InitIntCompletionType() {
  // Copies the base part first, so that CompletionZARVO's operations work unchanged on this class.
  // The copy is taken once, which is why CompletionZARVO has to be ready before; lookups and items
  // are not part of it and are set below.
  static_cast<CompletionOperations &>(int_completion_table) =
      CompletionTable();
  Lookups::FillTable(&int_completion_table.lookups);
  // The table holds the function with the dispatch flag, not the Python method, so a native caller
  // can choose whether an override of items in a subclass is asked first.
  int_completion_table.items = IntCompletionItems;
  // Gathers the methods from several arrays into one table. A failed Add skips the remaining ones
  // and leaves the type unready.
  if (!int_completion_methods.Add(Lookups::kMethods) ||
      !int_completion_methods.Add(kIntCompletionItemMethods) ||
      !int_completion_methods.Add(kIntCompletionValueMethods) ||
      !int_completion_methods.Add(kIntCompletionBatchMethods)) {
    return false;
  }

  // No tp_iter is set here, unlike in InitIntZarvoType, whose slot refuses to iterate and names
  // this class as the one that can list.
  Lookups::FillProtocols(&int_completion_sequence, &int_completion_mapping);

  const NativeClassDef def = {"zarvo.IntCompletionZARVO",
                              INT_COMPLETION_DOC,
                              CompletionType(),
                              sizeof(CompletionObject),
                              CompletionNew,
                              Lookups::Init,
                              IntCompletionDealloc,
                              int_completion_methods.defs(),
                              &int_completion_sequence,
                              &int_completion_mapping,
                              &int_completion_table};
  return ReadyNativeClass(&int_completion_type, def);
}

}  // namespace zarvo_module
