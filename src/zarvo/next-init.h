#ifndef ZARVO_NEXT_INIT_H
#define ZARVO_NEXT_INIT_H

#include "py-ref.h"

namespace zarvo_module {

// Calls the __init__ that follows the class `after` in the method
// resolution order of self's type with (arg, input_is_sorted), as
// super(after, self).__init__(arg, input_is_sorted) does. So a constructor
// hands on to its base, or to whatever a Python class put in between.
// 0, or -1 with the exception raised there.
int CallNextInit(PyTypeObject *after, PyObject *self, PyObject *arg,
                 PyObject *input_is_sorted);

}  // namespace zarvo_module

#endif  // ZARVO_NEXT_INIT_H
