#ifndef ZARVO_CLASSES_INT_INT_ITERABLE_ARGUMENT_H
#define ZARVO_CLASSES_INT_INT_ITERABLE_ARGUMENT_H

#include "runtime/py-ref.h"

namespace zarvo_module {

// Binds the module function _iterable_from_argument in module; false with
// an error set.
bool AddIterableFromArgument(PyObject *module);

// Calls whatever the module's namespace holds under the name
// _iterable_from_argument, looked up at each call, with arg: the iterable
// of items that the constructors of the integer-valued classes hand to
// their base. Null with an error set.
PyObject *CallIterableFromArgument(PyObject *arg);

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_INT_INT_ITERABLE_ARGUMENT_H
