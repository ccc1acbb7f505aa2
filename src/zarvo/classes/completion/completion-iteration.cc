// iter() of the completion classes: a generator over every stored key, the
// one iterkeys() gives, which goes on after a reload as iterkeys() does.

#include "classes/completion/completion-class.h"
#include "classes/completion/completion-walks.h"
#include "runtime/module-state.h"

namespace zarvo_module {
namespace {

GeneratorKind iter_kind = {"__iter__", "CompletionZARVO.__iter__", nullptr};

}  // namespace

PyObject *CompletionIter(PyObject *self) {
  return NewCursorGenerator<KeyItem>(&iter_kind, self, names.empty_str);
}

}  // namespace zarvo_module
