#ifndef ZARVO_IMAGES_IMAGE_VIEW_H
#define ZARVO_IMAGES_IMAGE_VIEW_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/py-ref.h"

namespace zarvo_module {

// What identifies a mapped file's contents for a pickle that names the
// file instead of carrying its bytes: an empty path means no file.
struct FileStamp {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

// Memory that an object's dictionary and guide may point into without
// owning it: a buffer exported by a Python object (held, so that a
// bytearray cannot be resized under it) or a read-only shared map of a
// file. Released by Release() or on destruction, which needs the GIL.
class ImageView {
 public:
  ImageView();
  ~ImageView() { Release(); }

  ImageView(const ImageView &) = delete;
  ImageView &operator=(const ImageView &) = delete;

  // Takes a C-contiguous export of object's bytes; false with TypeError
  // or BufferError set by the exporter.
  bool Export(PyObject *object);
  // Maps size bytes of an open file read-only; the descriptor may be
  // closed afterwards. A size of 0 gives an empty view. False with
  // OSError set.
  bool MapFile(int descriptor, std::size_t size);
  void Release();
  void Swap(ImageView *other);

  bool empty() const { return kind_ == NONE; }
  // Whether the memory can change without the object knowing: a buffer
  // exported writable (a bytearray, a writable memoryview).
  bool writable() const { return kind_ == BUFFER && !buffer_.readonly; }
  const char *data() const { return data_; }
  std::size_t size() const { return size_; }
  // Whether p points into the view.
  bool Covers(const void *p) const {
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(data_);
    return p != nullptr && address >= begin && address - begin < size_;
  }

  // Whether the view holds an exporter's buffer or a map of a file.
  bool borrowed_buffer() const { return kind_ == BUFFER; }
  bool mapped_file() const { return kind_ == MAPPING; }
  // The exporter of a held buffer (borrowed), or null.
  PyObject *exporter() const {
    return kind_ == BUFFER ? buffer_.obj : nullptr;
  }

  // A map made by mmapref: the file it maps, as pickles name it. Empty for
  // every other view; cleared with the view.
  const FileStamp &stamp() const { return stamp_; }
  void set_stamp(const FileStamp &stamp) { stamp_ = stamp; }

  // The generation of the object's core structures that was mapped into
  // the view.
  std::uint64_t generation() const { return generation_; }
  void set_generation(std::uint64_t generation) { generation_ = generation; }

 private:
  enum Kind { NONE, BUFFER, MAPPING };

  Kind kind_;
  const char *data_;
  std::size_t size_;
  Py_buffer buffer_;
  std::uint64_t generation_;
  FileStamp stamp_;
};

}  // namespace zarvo_module

#endif  // ZARVO_IMAGES_IMAGE_VIEW_H
