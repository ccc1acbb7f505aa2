#include "classes/payload/payload-decoding.h"

#include <climits>

extern "C" {
#include <b64/cdecode.h>
}

namespace zarvo_module {
namespace {

// The decoder takes its input length as an int.
const std::size_t MAX_BLOCK = static_cast<std::size_t>(INT_MAX) / 4 * 4;

// Returns the bytes written, which DecodedPayloadLength foretells.
std::size_t DecodeBlocks(const char *text, std::size_t length, char *out) {
  base64_decodestate state;
  base64_init_decodestate(&state);
  std::size_t written = 0;
  std::size_t position = 0;
  do {
    const std::size_t block =
        length - position < MAX_BLOCK ? length - position : MAX_BLOCK;
    written += static_cast<std::size_t>(base64_decode_block(
        text + position, static_cast<int>(block), out + written, &state));
    position += block;
  } while (position < length);
  return written;
}

}  // namespace

// Every 4 alphabet characters give 3 bytes; a trailing incomplete byte is
// not produced.
std::size_t DecodedPayloadLength(const char *text, std::size_t length) {
  std::size_t num_of_digits = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (base64_decode_value(text[i]) >= 0) {
      ++num_of_digits;
    }
  }
  return num_of_digits / 4 * 3 + num_of_digits % 4 * 6 / 8;
}

void DecodePayloadInto(const char *text, std::size_t length, char *out) {
  DecodeBlocks(text, length, out);
}

PyObject *DecodePayload(const char *text, std::size_t length) {
  const std::size_t decoded_length = DecodedPayloadLength(text, length);
  if (decoded_length > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
    return PyErr_NoMemory();
  }
  PyObject *payload = PyBytes_FromStringAndSize(
      nullptr, static_cast<Py_ssize_t>(decoded_length));
  if (payload == nullptr) {
    return nullptr;
  }
  // The decoder may store one byte past the last decoded byte; a bytes
  // object always has room for its terminating zero there, which is put
  // back afterwards.
  char *out = PyBytes_AS_STRING(payload);
  const std::size_t written = DecodeBlocks(text, length, out);
  out[decoded_length] = '\0';
  if (written != decoded_length) {
    Py_DECREF(payload);
    PyErr_SetString(PyExc_SystemError, "base64 decoder disagrees on length");
    return nullptr;
  }
  return payload;
}

}  // namespace zarvo_module
