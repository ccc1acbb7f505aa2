// Loading and pickling shared by every class: an image read in place from
// bytes or a file, and the pickle form built from the class's tobytes.

#include "images/image-loading.h"

#include <istream>
#include <string>

#include "images/descriptor-stream.h"
#include "images/image-streams.h"
#include "images/memory-streams.h"
#include "runtime/lock-release.h"
#include "runtime/module-state.h"
#include "runtime/native-errors.h"
#include "runtime/operation-table.h"
#include "runtime/type-checks.h"

namespace zarvo_module {

// Builds the three-part tuple from the object's class attribute, the caller's arguments and the
// tobytes result. PyTuple_Pack takes its own references, so the caller still owns arguments.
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

// Works in two steps: the images are read into staged, then Install moves on to self, so self is
// not touched during the read.
bool LoadFromMemory(ZarvoObject *self, const char *data, std::size_t size,
                    const ImageFormat &format) {
  StagedImages staged(format);
  {
    // The inner scope ends the lock release before Install runs, since Install works on a Python
    // object and needs the interpreter lock.
    LockRelease unlocked;
    MemoryInputBuffer buffer(data, size);
    std::istream input(&buffer);
    staged.Read(&input);
  }
  return staged.Install(self);
}

PyObject *LoadFromBytes(ZarvoObject *self, PyObject *data,
                        const ImageFormat &format) {
  // None has to be caught here because the PyBytes macros below do not check the type of their
  // argument.
  if (data == Py_None) {
    return RaiseNoneBytes();
  }
  // The bytes are immutable and the caller holds them.
  if (!LoadFromMemory(self, PyBytes_AS_STRING(data),
                      static_cast<std::size_t>(PyBytes_GET_SIZE(data)),
                      format)) {
    return nullptr;
  }
  return ReturnSelf(self);
}

PyObject *LoadFromDescriptor(ZarvoObject *self, int descriptor,
                             const ImageFormat &format) {
  StagedImages staged(format);
  {
    LockRelease unlocked;
    // The buffer borrows the lock scope to check signals during long reads. Being declared after
    // it, the buffer is destroyed first and its pointer never dangles.
    DescriptorInputBuffer buffer(descriptor, &unlocked);
    std::istream input(&buffer);
    staged.Read(&input);
  }
  return staged.Install(self) ? ReturnSelf(self) : nullptr;
}

PyObject *LoadFromFile(ZarvoObject *self, PyObject *path,
                       const ImageFormat &format) {
  std::string name;
  if (!ImageFileName(path, &name)) {
    return nullptr;
  }
  // Declared at function level so that it outlives the load, which only borrows the descriptor
  // number.
  FileDescriptor file;
  if (!OpenImageDescriptor(name, &file)) {
    return nullptr;
  }
  return LoadFromDescriptor(self, file.get(), format);
}

}  // namespace zarvo_module
