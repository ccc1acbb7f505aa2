#ifndef ZARVO_CLASSES_INT_INT_COMPLETION_CLASS_H
#define ZARVO_CLASSES_INT_INT_COMPLETION_CLASS_H

#include "classes/completion/completion-class.h"
#include "classes/int/int-lookups.h"

namespace zarvo_module {

// The operation table of IntCompletionZARVO: CompletionZARVO's operations,
// then get, get_value, b_get_value and items. Its objects are those of
// CompletionZARVO.
struct IntCompletionOperations : CompletionOperations {
  IntLookupOperations lookups;
  // The (key, value) pairs below a prefix (str or None), in byte order.
  PyObject *(*items)(ZarvoObject *self, PyObject *prefix, bool dispatch);
};

PyTypeObject *IntCompletionType();

// Readies the type and fills its table from CompletionZARVO's, which must
// be ready.
bool InitIntCompletionType();

// items and iteritems.
extern const PyMethodDef kIntCompletionItemMethods[];
PyObject *IntCompletionItems(ZarvoObject *self, PyObject *prefix,
                             bool dispatch);

// int-completion-values.cc: values and itervalues.
extern const PyMethodDef kIntCompletionValueMethods[];

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_INT_INT_COMPLETION_CLASS_H
