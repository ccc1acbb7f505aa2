// Loading without copying: the dictionary and guide point into a buffer
// the object holds, or into a read-only map of the file.

#include "images/zero-copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <string>

#include "classes/completion/completion-class.h"
#include "images/image-streams.h"
#include "images/memory-streams.h"
#include "runtime/native-errors.h"

namespace zarvo_module {
namespace {

// Serves the object from the memory of fresh, which then holds the view
// the object had before (released here, once nothing points into it);
// or copies the images out of fresh when they cannot be mapped.
PyObject *ServeFromView(ZarvoObject *self, ImageView *fresh, ImageMapper map,
                        const ImageFormat &format, bool copy) {
  // On success the structures point into fresh, so the swap must follow for self to own that
  // memory before the caller's fresh is destroyed. map has called MarkChanged by then, so the
  // generation stored is the one the new structures belong to.
  if (map(self, fresh->data(), fresh->size())) {
    self->view.Swap(fresh);
    self->view.set_generation(self->generation);
    fresh->Release();
    return ReturnSelf(self);
  }
  // Units are 4 bytes; a damaged image raises below as it always has.
  if (!copy && reinterpret_cast<std::uintptr_t>(fresh->data()) % 4 != 0) {
    // An address ending in 0x2, for example, leaves 2 after % 4 and is refused here; an aligned
    // buffer whose map failed goes on to LoadFromMemory even with copy false.
    PyErr_Format(PyExc_ValueError,
                 "buffer at address %p is not aligned to 4 bytes and cannot "
                 "be used without copying",
                 static_cast<const void *>(fresh->data()));
    return nullptr;
  }
  return LoadFromMemory(self, fresh->data(), fresh->size(), format)
             ? ReturnSelf(self)
             : nullptr;
}

// Widened to 64 bits before the multiplication, so a narrower time_t cannot overflow in it: 2 s
// and 5 ns give 2000000005.
std::int64_t ModificationNanoseconds(const struct stat &status) {
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 +
         status.st_mtim.tv_nsec;
}

// Fills an empty stamp from the file, or checks the file against a full
// one. False with ValueError set.
bool CheckStamp(const std::string &name, const struct stat &status,
                FileStamp *stamp) {
  if (!S_ISREG(status.st_mode)) {
    PyErr_Format(PyExc_ValueError,
                 "'%.400s' is not a regular file and cannot be mapped by "
                 "reference",
                 name.c_str());
    return false;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
  const std::int64_t mtime_ns = ModificationNanoseconds(status);
  if (stamp->path.empty()) {
    // realpath resolves links and relative names, so the stored path does not depend on the
    // current directory. If it fails, the name is kept as given, and free accepts the null.
    char *real = realpath(name.c_str(), nullptr);
    stamp->path = real != nullptr ? real : name;
    std::free(real);
    stamp->size = size;
    stamp->mtime_ns = mtime_ns;
    return true;
  }
  // Either difference is enough: a rewrite that keeps the size at 4096 bytes but moves the
  // modification time is refused as well.
  if (size != stamp->size || mtime_ns != stamp->mtime_ns) {
    PyErr_Format(PyExc_ValueError,
                 "image file '%.400s' changed since the object was pickled "
                 "(then %llu bytes modified at %lld ns, now %llu bytes "
                 "modified at %lld ns)",
                 name.c_str(), static_cast<unsigned long long>(stamp->size),
                 static_cast<long long>(stamp->mtime_ns),
                 static_cast<unsigned long long>(size),
                 static_cast<long long>(mtime_ns));
    return false;
  }
  return true;
}

PyObject *ZarvoFromBufferMethod(PyObject *self, PyObject *buffer) {
  return LoadFromBuffer(AsZarvo(self), buffer, MapZarvoImages, kZarvoImages);
}

// No stamp is passed, so pipes and devices are accepted too, and a view made this way has an empty
// stamp.
PyObject *ZarvoMmapMethod(PyObject *self, PyObject *path) {
  return LoadFromMap(AsZarvo(self), path, MapZarvoImages, kZarvoImages);
}

PyObject *CompletionFromBufferMethod(PyObject *self, PyObject *buffer) {
  return LoadFromBuffer(AsZarvo(self), buffer, MapCompletionImages,
                        kCompletionImages);
}

PyObject *CompletionMmapMethod(PyObject *self, PyObject *path) {
  return LoadFromMap(AsZarvo(self), path, MapCompletionImages,
                     kCompletionImages);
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
  // The guide image begins where the dictionary image ends: with 1000 bytes of which the
  // dictionary takes 600, the guide is mapped from offset 600 with 400 bytes left. Both trials
  // must pass before self is touched, or a bad guide would leave a new dictionary beside the old
  // guide.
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
  // A view of the object's current generation is in use and stays without a further look. When the
  // generations differ, the addresses decide: one structure still inside the view is enough to
  // keep it.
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

PyObject *LoadFromBuffer(ZarvoObject *self, PyObject *buffer, ImageMapper map,
                         const ImageFormat &format, bool copy) {
  // On failure the destructor of fresh gives the export back; on success ServeFromView has swapped
  // it into self.
  ImageView fresh;
  if (!fresh.Export(buffer)) {
    return nullptr;
  }
  return ServeFromView(self, &fresh, map, format, copy);
}

PyObject *LoadFromMap(ZarvoObject *self, PyObject *path, ImageMapper map,
                      const ImageFormat &format, FileStamp *stamp) {
  std::string name;
  if (!ImageFileName(path, &name)) {
    return nullptr;
  }
  FileDescriptor file;
  if (!OpenImageDescriptor(name, &file)) {
    return nullptr;
  }
  struct stat status;
  // Queried on the open descriptor, so size and type belong to the file that gets mapped even if
  // the name is pointed elsewhere meanwhile.
  if (fstat(file.get(), &status) != 0) {
    RaiseCantOpen(name, errno);
    return nullptr;
  }
  // Runs before the test for pipes below, so a call with a stamp never reaches LoadFromDescriptor.
  if (stamp != nullptr && !CheckStamp(name, status, stamp)) {
    return nullptr;
  }
  if (!S_ISREG(status.st_mode)) {
    // A pipe or a device cannot be mapped: its images are read, and only
    // as far as they reach.
    return LoadFromDescriptor(self, file.get(), format);
  }
  // Where size_t has 32 bits, the cast below would turn a 5 GiB file into a 1 GiB mapping.
  if (static_cast<std::uintmax_t>(status.st_size) > SIZE_MAX) {
    return PyErr_NoMemory();
  }
  ImageView fresh;
  if (!fresh.MapFile(file.get(), static_cast<std::size_t>(status.st_size))) {
    return nullptr;
  }
  if (stamp != nullptr) {
    // Set on fresh before serving, as Swap carries the stamp into self->view together with the
    // map.
    fresh.set_stamp(*stamp);
  }
  return ServeFromView(self, &fresh, map, format, true);
}

// The all-null row marks the end of the table, which carries no count.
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

// Same method names as in kZeroCopyMethods, bound to the functions that map the guide as well.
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
