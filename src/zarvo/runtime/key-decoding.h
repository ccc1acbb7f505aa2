#ifndef ZARVO_RUNTIME_KEY_DECODING_H
#define ZARVO_RUNTIME_KEY_DECODING_H

#include <cstdint>
#include <cstring>

#include "runtime/py-ref.h"

namespace zarvo_module {

// The str of a stored key's UTF-8 bytes, as the strict UTF-8 decoder gives
// it. Keys of ASCII alone, most keys of most sets, are copied straight
// into a new compact str, which skips the decoder's dispatch; the shortest
// ones still come from the decoder, which shares its one-character strs.
inline PyObject *DecodeKey(const char *data, Py_ssize_t length) {
  if (length < 2) {
    return PyUnicode_DecodeUTF8(data, length, "strict");
  }
  std::uint64_t high_bits = 0;
  Py_ssize_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    high_bits |= word;
  }
  for (; i < length; ++i) {
    high_bits |= static_cast<unsigned char>(data[i]);
  }
  if (high_bits & UINT64_C(0x8080808080808080)) {
    return PyUnicode_DecodeUTF8(data, length, "strict");
  }
  PyObject *text = PyUnicode_New(length, 127);
  if (text != nullptr) {
    std::memcpy(PyUnicode_1BYTE_DATA(text), data,
                static_cast<std::size_t>(length));
  }
  return text;
}

}  // namespace zarvo_module

#endif  // ZARVO_RUNTIME_KEY_DECODING_H
