// Loading without copying: the dictionary and guide point into a buffer
// the object holds, or into a read-only map of the file.

#include "images/zero-copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <istream>
#include <string>

#include "classes/completion/completion-class.h"
#include "images/image-streams.h"
#include "images/memory-streams.h"
#include "runtime/native-errors.h"

namespace zarvo_module {
namespace {

PyObject *ReturnSelf(ZarvoObject *self) {
  Py_INCREF(AsPyObject(self));
  return AsPyObject(self);
}

// Serves the object from the memory of fresh, which then holds the view
// the object had before (released here, once nothing points into it);
// or copies the images out of fresh when they cannot be mapped.
PyObject *LoadFromMemory(ZarvoObject *self, ImageView *fresh,
                         ImageMapper map, ImageReader read) {
  if (map(self, fresh->data(), fresh->size())) {
    self->view.Swap(fresh);
    self->view.set_generation(self->generation);
    fresh->Release();
    return ReturnSelf(self);
  }
  bool loaded = false;
  {
    MemoryInputBuffer buffer(fresh->data(), fresh->size());
    std::istream input(&buffer);
    loaded = read(self, &input);
  }
  return loaded ? ReturnSelf(self) : nullptr;
}

// The whole content of a file that cannot be mapped (a pipe, a device),
// read as load reads it.
bool ReadAll(int descriptor, std::string *content) {
  char chunk[65536];
  for (;;) {
    ssize_t count;
    // A pipe may wait for a writer that needs the interpreter.
    Py_BEGIN_ALLOW_THREADS
    count = ::read(descriptor, chunk, sizeof(chunk));
    Py_END_ALLOW_THREADS
    if (count == 0) {
      return true;
    }
    if (count < 0) {
      if (errno == EINTR) {
        if (PyErr_CheckSignals() < 0) {
          return false;
        }
        continue;
      }
      PyErr_SetFromErrno(PyExc_OSError);
      return false;
    }
    if (!RunNative([&] {
          content->append(chunk, static_cast<std::size_t>(count));
        })) {
      return false;
    }
  }
}

PyObject *ReadUnmappable(ZarvoObject *self, int descriptor,
                         ImageReader read) {
  std::string content;
  if (!ReadAll(descriptor, &content)) {
    return nullptr;
  }
  MemoryInputBuffer buffer(content.data(), content.size());
  std::istream input(&buffer);
  return read(self, &input) ? ReturnSelf(self) : nullptr;
}

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() {
    if (descriptor_ >= 0) {
      close(descriptor_);
    }
  }
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

PyObject *ZarvoFromBufferMethod(PyObject *self, PyObject *buffer) {
  return LoadFromBuffer(AsZarvo(self), buffer, MapZarvoImages,
                        ReadZarvoImages);
}

PyObject *ZarvoMmapMethod(PyObject *self, PyObject *path) {
  return LoadFromMap(AsZarvo(self), path, MapZarvoImages, ReadZarvoImages);
}

PyObject *CompletionFromBufferMethod(PyObject *self, PyObject *buffer) {
  return LoadFromBuffer(AsZarvo(self), buffer, MapCompletionImages,
                        ReadCompletionImages);
}

PyObject *CompletionMmapMethod(PyObject *self, PyObject *path) {
  return LoadFromMap(AsZarvo(self), path, MapCompletionImages,
                     ReadCompletionImages);
}

}  // namespace

bool MapZarvoImages(ZarvoObject *self, const char *data, std::size_t size) {
  // A trial map first, so that a failure leaves the object as it was.
  zarvodic::Dictionary trial;
  zarvodic::SizeType consumed;
  if (!trial.Map(data, size, &consumed)) {
    return false;
  }
  MarkChanged(self);
  return self->dct.Map(data, size, &consumed);
}

bool MapCompletionImages(ZarvoObject *self, const char *data,
                         std::size_t size) {
  zarvodic::Dictionary trial_dct;
  zarvodic::Guide trial_guide;
  zarvodic::SizeType dct_size;
  zarvodic::SizeType guide_size;
  if (!trial_dct.Map(data, size, &dct_size) ||
      !trial_guide.Map(data + dct_size, size - dct_size, &guide_size)) {
    return false;
  }
  MarkChanged(self);
  return self->dct.Map(data, size, &dct_size) &&
         AsCompletion(self)->guide.Map(data + dct_size, size - dct_size,
                                       &guide_size);
}

void ReleaseUnusedView(ZarvoObject *self) {
  if (self->view.empty() || self->view.generation() == self->generation ||
      self->view.Covers(self->dct.units())) {
    return;
  }
  if (PyObject_TypeCheck(AsPyObject(self), CompletionType()) &&
      self->view.Covers(AsCompletion(self)->guide.units())) {
    return;
  }
  self->view.Release();
}

PyObject *LoadFromBuffer(ZarvoObject *self, PyObject *buffer,
                         ImageMapper map, ImageReader read) {
  ImageView fresh;
  if (!fresh.Export(buffer)) {
    return nullptr;
  }
  return LoadFromMemory(self, &fresh, map, read);
}

PyObject *LoadFromMap(ZarvoObject *self, PyObject *path, ImageMapper map,
                      ImageReader read) {
  std::string name;
  if (!ImageFileName(path, &name)) {
    return nullptr;
  }
  int descriptor;
  // Opening a named pipe waits for its writer.
  Py_BEGIN_ALLOW_THREADS
  descriptor = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  Py_END_ALLOW_THREADS
  Descriptor file(descriptor);
  struct stat status;
  if (file.get() < 0 || fstat(file.get(), &status) != 0 ||
      S_ISDIR(status.st_mode)) {
    RaiseCantOpen();
    return nullptr;
  }
  if (!S_ISREG(status.st_mode)) {
    return ReadUnmappable(self, file.get(), read);
  }
  if (static_cast<std::uintmax_t>(status.st_size) > SIZE_MAX) {
    return PyErr_NoMemory();
  }
  ImageView fresh;
  if (!fresh.MapFile(file.get(), static_cast<std::size_t>(status.st_size))) {
    return nullptr;
  }
  return LoadFromMemory(self, &fresh, map, read);
}

extern const PyMethodDef kZeroCopyMethods[] = {
    {"frombuffer", ZarvoFromBufferMethod, METH_O,
    "ZARVO.frombuffer(self, buffer)\n\n"
    "Load ZARVO from an object supporting the buffer protocol without\n"
    "copying it; the buffer is held until ZARVO is loaded again."},
    {"mmap", ZarvoMmapMethod, METH_O,
    "ZARVO.mmap(self, path)\n\n"
    "Load ZARVO from a file mapped read-only into memory; the file\n"
    "must not be truncated or rewritten while it is mapped."},
    {nullptr, nullptr, 0, nullptr},
};

extern const PyMethodDef kCompletionZeroCopyMethods[] = {
    {"frombuffer", CompletionFromBufferMethod, METH_O,
    "CompletionZARVO.frombuffer(self, buffer)\n\n"
    "Load ZARVO from an object supporting the buffer protocol without\n"
    "copying it; the buffer is held until ZARVO is loaded again."},
    {"mmap", CompletionMmapMethod, METH_O,
    "CompletionZARVO.mmap(self, path)\n\n"
    "Load ZARVO from a file mapped read-only into memory; the file\n"
    "must not be truncated or rewritten while it is mapped."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
