#include "unraisable.h"

namespace zarvo_module {

void ReportUnraisable(const char *context) {
  if (!PyErr_Occurred()) {
    return;
  }
  PyObject *type;
  PyObject *value;
  PyObject *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  Ref context_object(PyUnicode_FromString(context));
  if (!context_object) {
    // Creating the context failed; report the original exception anyway.
    PyErr_Clear();
  }
  PyErr_Restore(type, value, traceback);
  PyErr_WriteUnraisable(context_object ? context_object.get() : Py_None);
}

}  // namespace zarvo_module
