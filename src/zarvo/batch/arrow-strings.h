#ifndef ZARVO_BATCH_ARROW_STRINGS_H
#define ZARVO_BATCH_ARROW_STRINGS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "batch/arrow-abi.h"
#include "runtime/py-ref.h"

namespace zarvo_module {

// A column of strings imported through the Arrow PyCapsule interface
// (__arrow_c_array__ or __arrow_c_stream__): utf8, large_utf8 or
// string_view chunks, read in place. Every chunk is checked when it is
// imported, as far as the C data interface tells sizes: lengths and
// offsets are in range, offsets ascend, views name an existing buffer and
// lie inside its stated size; so a key read later stays inside what the
// exporter declared. The imported arrays are released with the column.
class StringColumn {
 public:
  StringColumn() = default;
  ~StringColumn();
  StringColumn(const StringColumn &) = delete;
  StringColumn &operator=(const StringColumn &) = delete;

  // Whether object exports Arrow data (and is not a list or tuple, which
  // take the path of Python sequences).
  static bool IsExporter(PyObject *object);

  // Imports the column; false with an error set (TypeError for another
  // type, ValueError for a malformed array). method names the query in
  // messages.
  bool Import(PyObject *object, const char *method);

  std::int64_t size() const { return size_; }

  // The bytes of key i (0 <= i < size()), false for a null. Native: reads
  // no Python object.
  bool Key(std::int64_t i, const char **data, std::size_t *length) const {
    const Chunk &chunk = chunks_[ChunkOf(i)];
    const std::int64_t j = i - chunk.start + chunk.offset;
    if (chunk.validity != nullptr &&
        !((chunk.validity[j >> 3] >> (j & 7)) & 1)) {
      return false;
    }
    switch (chunk.kind) {
      case UTF8: {
        const std::int32_t *offsets =
            static_cast<const std::int32_t *>(chunk.offsets);
        *data = chunk.data + offsets[j];
        *length = static_cast<std::size_t>(offsets[j + 1] - offsets[j]);
        return true;
      }
      case LARGE_UTF8: {
        const std::int64_t *offsets =
            static_cast<const std::int64_t *>(chunk.offsets);
        *data = chunk.data + offsets[j];
        *length = static_cast<std::size_t>(offsets[j + 1] - offsets[j]);
        return true;
      }
      case STRING_VIEW:
      default: {
        const char *view = static_cast<const char *>(chunk.offsets) + 16 * j;
        std::int32_t size;
        std::memcpy(&size, view, 4);
        *length = static_cast<std::size_t>(size);
        if (size <= 12) {
          *data = view + 4;
        } else {
          std::int32_t buffer;
          std::int32_t offset;
          std::memcpy(&buffer, view + 8, 4);
          std::memcpy(&offset, view + 12, 4);
          *data = chunk.variadic[buffer] + offset;
        }
        return true;
      }
    }
  }

 private:
  enum Kind { UTF8, LARGE_UTF8, STRING_VIEW };
  struct Chunk {
    Kind kind;
    std::int64_t start;   // index of the chunk's first key in the column
    std::int64_t offset;  // the array's own offset
    const unsigned char *validity;
    const void *offsets;  // offsets, or the views of string_view
    const char *data;
    const char *const *variadic;
  };

  bool ImportArray(PyObject *object, const char *method);
  bool ImportStream(PyObject *object, const char *method);
  bool CheckFormat(const ArrowSchema &schema, const char *method);
  bool AddChunk(ArrowArray *array, const char *method);
  // Keys are mostly read in order: the chunk of the last read first.
  std::size_t ChunkOf(std::int64_t i) const {
    const std::size_t hint = hint_;
    if (chunks_[hint].start <= i &&
        (hint + 1 == chunks_.size() || i < chunks_[hint + 1].start)) {
      return hint;
    }
    // The last chunk starting at or before i.
    std::size_t low = 0;
    std::size_t high = chunks_.size();
    while (high - low > 1) {
      const std::size_t middle = (low + high) / 2;
      if (chunks_[middle].start <= i) {
        low = middle;
      } else {
        high = middle;
      }
    }
    hint_ = low;
    return low;
  }

  Kind kind_ = UTF8;
  std::int64_t size_ = 0;
  std::vector<Chunk> chunks_;
  std::vector<ArrowArray> arrays_;
  mutable std::size_t hint_ = 0;
};

}  // namespace zarvo_module

#endif  // ZARVO_BATCH_ARROW_STRINGS_H
