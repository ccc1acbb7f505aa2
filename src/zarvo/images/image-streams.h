#ifndef ZARVO_IMAGES_IMAGE_STREAMS_H
#define ZARVO_IMAGES_IMAGE_STREAMS_H

#include <fstream>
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

// Opens the file named by a load path for binary reading: a str is encoded
// with the file system encoding, bytes and bytearray are taken as they are.
// Raises IOError "It's not possible to read file stream" when the file
// cannot be opened (a directory included); false with an error set.
bool OpenImageFile(PyObject *path, std::ifstream *file);

// The file name of a load path, as OpenImageFile takes it; false with an
// error set.
bool ImageFileName(PyObject *path, std::string *name);

// IOError "It's not possible to read file stream"; returns false.
bool RaiseCantOpen();

}  // namespace zarvo_module

#endif  // ZARVO_IMAGES_IMAGE_STREAMS_H
