#ifndef ZARVO_IMAGES_IMAGE_STREAMS_H
#define ZARVO_IMAGES_IMAGE_STREAMS_H

#include <ostream>
#include <string>

#include "images/memory-streams.h"
#include "runtime/native-errors.h"

namespace zarvo_module {

namespace image_io_detail {
inline std::size_t TotalFileSize() { return 0; }
template <typename Image, typename... Rest>
std::size_t TotalFileSize(const Image &image, const Rest &...rest) {
  return image.file_size() + TotalFileSize(rest...);
}
inline bool WriteAll(std::ostream *) { return true; }
template <typename Image, typename... Rest>
bool WriteAll(std::ostream *output, const Image &image, const Rest &...rest) {
  return image.Write(output) && WriteAll(output, rest...);
}
}  // namespace image_io_detail

// The serialized object: the images of the given core structures one after
// another, written straight into a new bytes object of the exact size.
template <typename... Images>
PyObject *ImagesToBytes(const Images &...images) {
  const std::size_t size = image_io_detail::TotalFileSize(images...);
  if (size > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
    return PyErr_NoMemory();
  }
  Ref bytes(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
  if (!bytes) {
    return nullptr;
  }
  bool written = false;
  if (!RunNative([&] {
        FixedOutputBuffer buffer(PyBytes_AS_STRING(bytes.get()), size);
        std::ostream output(&buffer);
        written = image_io_detail::WriteAll(&output, images...) &&
                  buffer.written() == size;
      })) {
    return nullptr;
  }
  if (!written) {
    PyErr_SetString(PyExc_SystemError, "image size does not match");
    return nullptr;
  }
  return bytes.release();
}

// The file name of a path argument of load, mmap and save: a str or an
// os.PathLike is encoded as os.fsencode does (so a name that is not valid
// in the file system encoding round-trips through its surrogates), bytes
// and bytearray are taken as they are. A zero byte is refused as open()
// refuses it. False with an error set.
bool ImageFileName(PyObject *path, std::string *name);

// Closes a descriptor when it goes out of scope.
class FileDescriptor {
 public:
  FileDescriptor() : descriptor_(-1) {}
  ~FileDescriptor() { Reset(-1); }
  FileDescriptor(const FileDescriptor &) = delete;
  FileDescriptor &operator=(const FileDescriptor &) = delete;

  int get() const { return descriptor_; }
  void Reset(int descriptor);

 private:
  int descriptor_;
};

// Opens a file for reading without the interpreter lock (opening a named
// pipe waits for its writer). Raises RaiseCantOpen's error when it cannot
// be opened or is a directory; false then.
bool OpenImageDescriptor(const std::string &name, FileDescriptor *file);

// IOError "It's not possible to read file stream", the message loading has
// always had, with the system's reason for file name (an errno value) as
// its __cause__: the OSError subclass open() raises for it, with errno,
// strerror and the file name. An exception a signal handler raised while
// an open was interrupted is raised instead. Returns false.
bool RaiseCantOpen(const std::string &name, int error);

}  // namespace zarvo_module

#endif  // ZARVO_IMAGES_IMAGE_STREAMS_H
