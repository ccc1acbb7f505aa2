/*
 * Keeps one block of foreign memory at a time, either a Python buffer export or a file mapping,
 * and gives it back in the way its kind needs. Export and MapFile obtain the new block before they
 * call Release, so a failure leaves the old one in place. Release works through Swap, which moves
 * the generation and the stamp along with the memory.
 */
#include "images/image-view.h"

#include <sys/mman.h>

#include <utility>

#include "runtime/py-helpers.h"

namespace zarvo_module {

ImageView::ImageView()
    : kind_(NONE), data_(nullptr), size_(0), buffer_(), generation_(0) {}

bool ImageView::Export(PyObject *object) {
  Py_buffer buffer;
  {
    // An exporter written in Python (__buffer__) may call back in.
    RecursionGuard guard;
    if (!guard.entered() ||
        PyObject_GetBuffer(object, &buffer, PyBUF_SIMPLE) < 0) {
      return false;
    }
  }
  Release();
  buffer_ = buffer;
  kind_ = BUFFER;
  data_ = static_cast<const char *>(buffer_.buf);
  size_ = static_cast<std::size_t>(buffer_.len);
  return true;
}

bool ImageView::MapFile(int descriptor, std::size_t size) {
  void *address = nullptr;
  // mmap refuses a length of 0, so an empty file becomes a MAPPING with a null address, and
  // Release skips munmap for it.
  if (size != 0) {
    address = mmap(nullptr, size, PROT_READ, MAP_SHARED, descriptor, 0);
    if (address == MAP_FAILED) {
      PyErr_SetFromErrno(PyExc_OSError);
      return false;
    }
  }
  Release();
  kind_ = MAPPING;
  data_ = static_cast<const char *>(address);
  size_ = size;
  return true;
}

void ImageView::Release() {
  if (kind_ == NONE) {
    return;
  }
  // The view is empty before the memory goes, in case an exporter's
  // release hook reaches this object again.
  ImageView released;
  Swap(&released);
  if (released.kind_ == BUFFER) {
    // With kind_ already NONE, the destructor of released returns at once instead of releasing the
    // buffer a second time.
    released.kind_ = NONE;
    PyBuffer_Release(&released.buffer_);
  } else if (released.kind_ == MAPPING) {
    released.kind_ = NONE;
    if (released.size_ != 0) {
      munmap(const_cast<char *>(released.data_), released.size_);
    }
  }
}

void ImageView::Swap(ImageView *other) {
  std::swap(kind_, other->kind_);
  std::swap(data_, other->data_);
  std::swap(size_, other->size_);
  std::swap(buffer_, other->buffer_);
  std::swap(generation_, other->generation_);
  std::swap(stamp_, other->stamp_);
}

}  // namespace zarvo_module
