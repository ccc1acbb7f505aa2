// Loading and pickling shared by every class: an image read in place from
// bytes or a file, and the pickle form built from the class's tobytes.

#include "images/image-loading.h"

#include <fstream>
#include <istream>

#include "images/image-streams.h"
#include "images/memory-streams.h"
#include "images/zero-copy.h"
#include "runtime/module-state.h"
#include "runtime/native-errors.h"
#include "runtime/operation-table.h"
#include "runtime/type-checks.h"

namespace zarvo_module {

PyObject *ReduceWithArguments(PyObject *self, PyObject *arguments) {
  Ref cls(PyObject_GetAttr(self, names.class_));
  if (!cls) {
    return nullptr;
  }
  ZarvoObject *zarvo = AsZarvo(self);
  Ref state(OperationsOf(zarvo).tobytes(zarvo, true));
  if (!state) {
    return nullptr;
  }
  return PyTuple_Pack(3, cls.get(), arguments, state.get());
}

bool ReadDictionaryImage(ZarvoObject *self, std::istream *input,
                         const char *invalid_message) {
  MarkChanged(self);
  bool read = false;
  const bool ran = RunNative([&] { read = self->dct.Read(input); });
  if (ran && !read) {
    self->dct.Clear();
    PyErr_SetString(PyExc_OSError, invalid_message);
  }
  ReleaseUnusedView(self);
  return ran && read;
}

PyObject *LoadFromBytes(ZarvoObject *self, PyObject *data, ImageReader read) {
  if (data == Py_None) {
    return RaiseNoneBytes();
  }
  bool loaded = false;
  {
    MemoryInputBuffer buffer(PyBytes_AS_STRING(data),
                             static_cast<std::size_t>(PyBytes_GET_SIZE(data)));
    std::istream input(&buffer);
    loaded = read(self, &input);
  }
  if (!loaded) {
    return nullptr;
  }
  Py_INCREF(AsPyObject(self));
  return AsPyObject(self);
}

PyObject *LoadFromFile(ZarvoObject *self, PyObject *path, ImageReader read) {
  std::ifstream file;
  if (!OpenImageFile(path, &file)) {
    return nullptr;
  }
  if (!read(self, &file)) {
    return nullptr;
  }
  Py_INCREF(AsPyObject(self));
  return AsPyObject(self);
}

}  // namespace zarvo_module
