#ifndef ZARVO_RUNTIME_METHOD_TABLE_H
#define ZARVO_RUNTIME_METHOD_TABLE_H

#include <cstddef>

#include "runtime/py-ref.h"

namespace zarvo_module {

// A class's tp_methods: a static array of fixed capacity, filled once at
// module initialisation from the method groups of the class's files (each
// a static array ending in a null entry). Adding past the capacity fails
// the import with SystemError rather than writing past the array, so a new
// method shows up as a failing import until the capacity is raised.
template <std::size_t Capacity>
class MethodTable {
 public:
  // False with SystemError set when the table is full.
  bool Add(const PyMethodDef *group) {
    for (; group->ml_name != nullptr; ++group) {
      if (size_ == Capacity) {
        PyErr_SetString(PyExc_SystemError, "method table capacity exceeded");
        return false;
      }
      defs_[size_++] = *group;
    }
    return true;
  }

  // The array with its null entry, for tp_methods.
  PyMethodDef *defs() { return defs_; }

 private:
  PyMethodDef defs_[Capacity + 1] = {};
  std::size_t size_ = 0;
};

}  // namespace zarvo_module

#endif  // ZARVO_RUNTIME_METHOD_TABLE_H
