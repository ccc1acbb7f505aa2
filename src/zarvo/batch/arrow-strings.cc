/*
 * Takes a column of strings out of a Python object through the Arrow PyCapsule interface and
 * checks it, so that its keys can later be read in place. Import goes by array or by stream; both
 * paths pass the schema through CheckFormat, which sets kind_, before AddChunk reads buffers
 * according to it. AddChunk first puts the array in arrays_, which owns it until the destructor
 * runs, and then records a Chunk of bare pointers into its buffers. A failed import leaves the
 * arrays it took in the column, to be released with it.
 */
#include "batch/arrow-strings.h"

#include <memory>

#include "runtime/native-errors.h"

namespace zarvo_module {
namespace {

// The largest column taken: indices and byte counts stay far from
// overflowing int64 arithmetic.
constexpr std::int64_t kMaxLength = std::int64_t{1} << 48;

// Gives a borrowed reference that the cache keeps for good. A failed interning leaves the cache
// null with an error set, so the next call tries again.
PyObject *InternedName(const char *name, PyObject **cache) {
  if (*cache == nullptr) {
    *cache = PyUnicode_InternFromString(name);
  }
  return *cache;
}

PyObject *ArrayMethodName() {
  static PyObject *name = nullptr;
  return InternedName("__arrow_c_array__", &name);
}

PyObject *StreamMethodName() {
  static PyObject *name = nullptr;
  return InternedName("__arrow_c_stream__", &name);
}

// Looks on the type, not the instance, and runs no Python code of the object. A null name means
// interning failed; that error is cleared because callers read the result as a plain yes or no.
bool HasTypeAttribute(PyObject *object, PyObject *name) {
  if (name == nullptr) {
    PyErr_Clear();
    return false;
  }
  return _PyType_Lookup(Py_TYPE(object), name) != nullptr;
}

// The struct a capsule of the given name points at; null with TypeError.
void *CapsulePointer(PyObject *capsule, const char *name, const char *method) {
  // PyCapsule_IsValid sets no error for a wrong object or name, so the TypeError here is the one
  // the caller sees.
  if (!PyCapsule_IsValid(capsule, name)) {
    PyErr_Format(PyExc_TypeError,
                 "%s: the Arrow export did not give a capsule named '%s'",
                 method, name);
    return nullptr;
  }
  return PyCapsule_GetPointer(capsule, name);
}

// Releases a schema the column took over.
struct SchemaHolder {
  ArrowSchema schema{};
  ~SchemaHolder() {
    if (schema.release != nullptr) {
      schema.release(&schema);
    }
  }
};

// Owns the stream for the length of ImportStream, so that each early return releases it.
struct StreamHolder {
  ArrowArrayStream stream{};
  ~StreamHolder() {
    if (stream.release != nullptr) {
      stream.release(&stream);
    }
  }
};

// Returns false in every case, so that a check can raise and fail in one return statement.
bool RaiseMalformed(const char *method, const char *what) {
  PyErr_Format(PyExc_ValueError, "%s: malformed Arrow array: %s", method,
               what);
  return false;
}

// Reads length + 1 offsets: with offset 2 and length 3 it compares offsets[2] to offsets[5]. As
// the first is not negative and none descends, no offset is negative and no key gets a negative
// length.
template <typename Offset>
bool CheckOffsets(const Offset *offsets, std::int64_t offset,
                  std::int64_t length, const char *method) {
  if (offsets[offset] < 0) {
    return RaiseMalformed(method, "negative offset");
  }
  for (std::int64_t j = offset; j < offset + length; ++j) {
    if (offsets[j + 1] < offsets[j]) {
      return RaiseMalformed(method, "offsets not in ascending order");
    }
  }
  return true;
}

}  // namespace

StringColumn::~StringColumn() {
  // Chunks point into the buffers of these arrays, so no key may be used after this. A null
  // release marks an array that is released or moved.
  for (ArrowArray &array : arrays_) {
    if (array.release != nullptr) {
      array.release(&array);
    }
  }
}

bool StringColumn::IsExporter(PyObject *object) {
  if (PyList_Check(object) || PyTuple_Check(object)) {
    return false;
  }
  return HasTypeAttribute(object, ArrayMethodName()) ||
         HasTypeAttribute(object, StreamMethodName());
}

bool StringColumn::Import(PyObject *object, const char *method) {
  // An object with both methods is read as one array; the stream is used only when the array
  // method is absent. Callers ask IsExporter first.
  if (HasTypeAttribute(object, ArrayMethodName())) {
    return ImportArray(object, method);
  }
  return ImportStream(object, method);
}

bool StringColumn::CheckFormat(const ArrowSchema &schema, const char *method) {
  const char *format = schema.format != nullptr ? schema.format : "";
  Kind kind;
  if (std::strcmp(format, "u") == 0) {
    kind = UTF8;
  } else if (std::strcmp(format, "U") == 0) {
    kind = LARGE_UTF8;
  } else if (std::strcmp(format, "vu") == 0) {
    kind = STRING_VIEW;
  } else {
    PyErr_Format(PyExc_TypeError,
                 "%s: an Arrow column of utf8, large_utf8 or string_view "
                 "strings is needed, got format '%.50s'",
                 method, format);
    return false;
  }
  // With a dictionary the format describes the indices rather than the strings, so the buffers
  // could not be read as keys.
  if (schema.dictionary != nullptr) {
    PyErr_Format(PyExc_TypeError,
                 "%s: a dictionary-encoded Arrow column is not read; decode "
                 "it first",
                 method);
    return false;
  }
  // Set only once the whole schema is accepted; AddChunk chooses its checks and the layout of each
  // chunk by it.
  kind_ = kind;
  return true;
}

bool StringColumn::ImportArray(PyObject *object, const char *method) {
  Ref pair(PyObject_CallMethodNoArgs(object, ArrayMethodName()));
  if (!pair) {
    return false;
  }
  if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
    PyErr_Format(PyExc_TypeError,
                 "%s: __arrow_c_array__ must return a pair of capsules",
                 method);
    return false;
  }
  // Both pointers belong to the capsules, which pair keeps alive until this method returns. The
  // schema is only read and stays with its capsule; just the array is taken over.
  auto *schema_in = static_cast<ArrowSchema *>(
      CapsulePointer(PyTuple_GET_ITEM(pair.get(), 0), "arrow_schema", method));
  if (schema_in == nullptr) {
    return false;
  }
  auto *array_in = static_cast<ArrowArray *>(
      CapsulePointer(PyTuple_GET_ITEM(pair.get(), 1), "arrow_array", method));
  if (array_in == nullptr) {
    return false;
  }
  if (schema_in->release == nullptr || array_in->release == nullptr) {
    return RaiseMalformed(method, "the array was released already");
  }
  if (!CheckFormat(*schema_in, method)) {
    return false;
  }
  // Moved out of the capsule, which then releases nothing.
  ArrowArray array = *array_in;
  array_in->release = nullptr;
  return AddChunk(&array, method);
}

bool StringColumn::ImportStream(PyObject *object, const char *method) {
  Ref capsule(PyObject_CallMethodNoArgs(object, StreamMethodName()));
  if (!capsule) {
    return false;
  }
  auto *stream_in = static_cast<ArrowArrayStream *>(
      CapsulePointer(capsule.get(), "arrow_array_stream", method));
  if (stream_in == nullptr) {
    return false;
  }
  // A null release means that an earlier consumer took the stream, as happens when one capsule is
  // imported twice.
  if (stream_in->release == nullptr) {
    return RaiseMalformed(method, "the stream was released already");
  }
  StreamHolder holder;
  holder.stream = *stream_in;
  stream_in->release = nullptr;
  ArrowArrayStream &stream = holder.stream;
  // The message belongs to the stream, so it is formatted while the holder still has it. Without
  // one, the code is read as an errno value.
  auto stream_error = [&](int code) {
    const char *message = stream.get_last_error != nullptr
                              ? stream.get_last_error(&stream)
                              : nullptr;
    PyErr_Format(PyExc_ValueError, "%s: the Arrow stream failed: %s", method,
                 message != nullptr ? message : std::strerror(code));
    return false;
  };
  {
    SchemaHolder schema;
    const int code = stream.get_schema(&stream, &schema.schema);
    if (code != 0) {
      return stream_error(code);
    }
    if (!CheckFormat(schema.schema, method)) {
      return false;
    }
  }
  for (;;) {
    ArrowArray array{};
    const int code = stream.get_next(&stream, &array);
    if (code != 0) {
      return stream_error(code);
    }
    // A successful call that gives a released array is how a stream tells its end. A stream of no
    // arrays thus gives an empty column.
    if (array.release == nullptr) {
      return true;
    }
    if (!AddChunk(&array, method)) {
      return false;
    }
  }
}

// Takes over *array (released here when it is refused) and checks what
// the reads of its keys rely on.
bool StringColumn::AddChunk(ArrowArray *array_in, const char *method) {
  // If the copy cannot be stored, nothing else owns the array and it is released here. After this
  // line a refusal must not release it, since the destructor will.
  if (!RunNative([&] { arrays_.push_back(*array_in); })) {
    array_in->release(array_in);
    return false;
  }
  const ArrowArray &array = arrays_.back();
  if (array.length < 0 || array.offset < 0 || array.length > kMaxLength ||
      array.offset > kMaxLength) {
    return RaiseMalformed(method, "length or offset out of range");
  }
  // Both terms are at most kMaxLength, 2^48, so the sum cannot overflow before it is compared.
  if (size_ + array.length > kMaxLength) {
    return RaiseMalformed(method, "column too long");
  }
  if (array.dictionary != nullptr) {
    return RaiseMalformed(method, "a dictionary on a string array");
  }
  // Validity, offsets (or views) and data; a string_view array has its
  // data buffers, then their sizes, after the views.
  if (array.n_buffers < 3 || (kind_ != STRING_VIEW && array.n_buffers != 3) ||
      array.buffers == nullptr) {
    return RaiseMalformed(method, "too few buffers");
  }
  // An empty array gets no chunk, which keeps the starts in chunks_ strictly ascending for the
  // search in ChunkOf.
  if (array.length == 0) {
    return true;
  }
  Chunk chunk{};
  chunk.kind = kind_;
  chunk.start = size_;
  chunk.offset = array.offset;
  // A count of 0 lets Key skip the bitmap. A count of -1 means not computed, so the bitmap is used
  // if there is one.
  chunk.validity = array.null_count == 0
                       ? nullptr
                       : static_cast<const unsigned char *>(array.buffers[0]);
  chunk.offsets = array.buffers[1];
  if (chunk.offsets == nullptr) {
    return RaiseMalformed(method, "no offsets or views buffer");
  }
  if (kind_ == STRING_VIEW) {
    // With 5 buffers, 0 is validity, 1 the views, 2 and 3 the data and 4 the sizes, so variadic is
    // 2.
    const std::int64_t variadic = array.n_buffers - 3;
    const auto *sizes =
        static_cast<const std::int64_t *>(array.buffers[array.n_buffers - 1]);
    if (variadic > 0 && sizes == nullptr) {
      return RaiseMalformed(method, "no sizes of the data buffers");
    }
    chunk.variadic = reinterpret_cast<const char *const *>(array.buffers + 2);
    const char *views = static_cast<const char *>(chunk.offsets);
    for (std::int64_t j = array.offset; j < array.offset + array.length; ++j) {
      std::int32_t size;
      // A view takes 16 bytes, its size in the first 4. It is copied out, so the views need no
      // alignment.
      std::memcpy(&size, views + 16 * j, 4);
      if (size < 0) {
        return RaiseMalformed(method, "negative string length in a view");
      }
      // Up to 12 bytes lie in the view itself, right after the size, so there is no buffer to
      // check.
      if (size <= 12) {
        continue;
      }
      std::int32_t buffer;
      std::int32_t offset;
      std::memcpy(&buffer, views + 16 * j + 8, 4);
      std::memcpy(&offset, views + 16 * j + 12, 4);
      // The index is checked before it is used on variadic and sizes. The sum is taken in 64 bits:
      // offset 100 and size 20 need a buffer of at least 120 bytes, and two large int32 values
      // cannot wrap.
      if (buffer < 0 || buffer >= variadic || offset < 0 ||
          chunk.variadic[buffer] == nullptr ||
          std::int64_t{offset} + size > sizes[buffer]) {
        return RaiseMalformed(method, "a view outside its data buffer");
      }
    }
  } else {
    chunk.data = static_cast<const char *>(array.buffers[2]);
    const bool ok =
        kind_ == UTF8
            ? CheckOffsets(static_cast<const std::int32_t *>(chunk.offsets),
                           array.offset, array.length, method)
            : CheckOffsets(static_cast<const std::int64_t *>(chunk.offsets),
                           array.offset, array.length, method);
    if (!ok) {
      return false;
    }
    if (chunk.data == nullptr) {
      // Only an array of empty strings may come without data.
      const bool empty =
          kind_ == UTF8 ? static_cast<const std::int32_t *>(
                              chunk.offsets)[array.offset + array.length] ==
                              static_cast<const std::int32_t *>(
                                  chunk.offsets)[array.offset]
                        : static_cast<const std::int64_t *>(
                              chunk.offsets)[array.offset + array.length] ==
                              static_cast<const std::int64_t *>(
                                  chunk.offsets)[array.offset];
      if (!empty) {
        return RaiseMalformed(method, "no data buffer");
      }
      static const char nothing = 0;
      // All offsets are equal here, so each key has length 0 and this byte is never read.
      chunk.data = &nothing;
    }
  }
  // Only a positive count is a contradiction; an unknown count without a bitmap means that nothing
  // is null.
  if (array.null_count != 0 && chunk.validity == nullptr &&
      array.null_count > 0) {
    return RaiseMalformed(method, "nulls without a validity bitmap");
  }
  if (!RunNative([&] { chunks_.push_back(chunk); })) {
    return false;
  }
  // Advanced only after the chunk is stored, so size_ never counts a key that ChunkOf cannot find.
  size_ += array.length;
  return true;
}

}  // namespace zarvo_module
