// iter() of ZARVO and IntZARVO: without a guide their keys cannot be
// listed, so iter() says so and names the class that can. Without it,
// iteration would fall back on IntZARVO's sq_item, which looks up the
// indices 0, 1, ... as keys and fails with "Expected bytes, got int".

#include "classes/zarvo/zarvo-class.h"

namespace zarvo_module {

PyObject *RefuseIteration(PyObject *self, const char *native_class,
                          const char *enumerating_class) {
  PyErr_Format(PyExc_TypeError,
               "'%.200s' object is not iterable: %s cannot enumerate its "
               "keys, %s can",
               Py_TYPE(self)->tp_name, native_class, enumerating_class);
  return nullptr;
}

PyObject *ZarvoIter(PyObject *self) {
  return RefuseIteration(self, "ZARVO", "CompletionZARVO");
}

}  // namespace zarvo_module
