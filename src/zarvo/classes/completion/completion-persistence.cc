// Persistence of CompletionZARVO: the serialized object is the dictionary
// image followed by the guide image.

#include "classes/completion/completion-class.h"
#include "images/image-loading.h"
#include "images/image-streams.h"
#include "images/zero-copy.h"
#include "runtime/module-state.h"
#include "runtime/type-checks.h"

namespace zarvo_module {
namespace {

PyObject *ToBytesMethod(PyObject *self, PyObject *) {
  // Dispatch is off because this is the method itself: looking for an override here would send a
  // subclass that calls its parent's tobytes back into its own.
  return CompletionToBytes(AsZarvo(self), false);
}

PyObject *FromBytesMethod(PyObject *self, PyObject *data) {
  // The type is checked here, at the Python entry point, before the shared loading code gets the
  // argument.
  if (!CheckArgumentType(data, &PyBytes_Type, "data")) {
    return nullptr;
  }
  return CompletionFromBytes(AsZarvo(self), data, false);
}

PyObject *LoadMethod(PyObject *self, PyObject *path) {
  return LoadFromFile(AsZarvo(self), path, kCompletionImages);
}

}  // namespace

PyObject *CompletionToBytes(ZarvoObject *self, bool dispatch) {
  PyObject *result;
  // True from CallOverride means that a Python override took the call and result is its outcome.
  // An override can return anything, so the result is checked for bytes.
  if (dispatch &&
      CallOverride(self, names.tobytes, ToBytesMethod, nullptr, 0, &result)) {
    return CheckBytesResult(result);
  }
  return ImagesToBytes(self->dct, AsCompletion(self)->guide);
}

PyObject *CompletionFromBytes(ZarvoObject *self, PyObject *data,
                              bool dispatch) {
  PyObject *result;
  // The address of data serves as an argument array of one element.
  if (dispatch && CallOverride(self, names.frombytes, FromBytesMethod, &data,
                               1, &result)) {
    return result;
  }
  // LoadMethod uses the same kCompletionImages, so bytes and files are read by one description of
  // the images.
  return LoadFromBytes(self, data, kCompletionImages);
}

extern const PyMethodDef kCompletionPersistenceMethods[] = {
    {"tobytes", ToBytesMethod, METH_NOARGS,
     "CompletionZARVO.tobytes(self) -> bytes\n\n"
     "Return raw ZARVO content as bytes."},
    {"frombytes", FromBytesMethod, METH_O,
     "CompletionZARVO.frombytes(self, bytes data)\n\n"
     "Load ZARVO from bytes ``data``."},
    {"load", LoadMethod, METH_O,
     "CompletionZARVO.load(self, path)\n\n"
     "Load ZARVO from a file."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
