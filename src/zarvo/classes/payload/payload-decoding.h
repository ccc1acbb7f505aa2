#ifndef ZARVO_CLASSES_PAYLOAD_PAYLOAD_DECODING_H
#define ZARVO_CLASSES_PAYLOAD_PAYLOAD_DECODING_H

#include <cstddef>

#include "runtime/py-ref.h"

namespace zarvo_module {

// A new bytes object holding the payload that a stored base64 text
// decodes to. The decoder skips every byte outside the base64 alphabet, so
// the trailing newline and the padding count for nothing, and so do the
// stray bytes of a damaged image. Texts of any length come back whole; the
// result is sized exactly and nothing is written outside it. Null with
// MemoryError set.
PyObject *DecodePayload(const char *text, std::size_t length);

// The same in two native steps, for callers that own the memory: the
// length of the payload, then the payload written at out, which must have
// room for that length and one byte more (the decoder may store a byte
// past the last). Neither touches a Python object.
std::size_t DecodedPayloadLength(const char *text, std::size_t length);
void DecodePayloadInto(const char *text, std::size_t length, char *out);

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_PAYLOAD_PAYLOAD_DECODING_H
