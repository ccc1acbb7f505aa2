#ifndef ZARVO_TOOLS_BASE64_H
#define ZARVO_TOOLS_BASE64_H

#include <cstddef>
#include <string>

namespace zarvotools {

// The standard alphabet with '=' padding, one line, no wrapping: the text
// the payload classes store after the separator (without its newline).

// The 6-bit value of an alphabet character, or -1.
inline int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return -1;
}

inline void AppendBase64(const char *data, std::size_t length,
                         std::string *text) {
  static const char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(data);
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const unsigned word = (unsigned(bytes[i]) << 16) |
                          (unsigned(bytes[i + 1]) << 8) | bytes[i + 2];
    *text += ALPHABET[word >> 18];
    *text += ALPHABET[(word >> 12) & 63];
    *text += ALPHABET[(word >> 6) & 63];
    *text += ALPHABET[word & 63];
  }
  if (length - i == 1) {
    const unsigned word = unsigned(bytes[i]) << 16;
    *text += ALPHABET[word >> 18];
    *text += ALPHABET[(word >> 12) & 63];
    *text += "==";
  } else if (length - i == 2) {
    const unsigned word =
        (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8);
    *text += ALPHABET[word >> 18];
    *text += ALPHABET[(word >> 12) & 63];
    *text += ALPHABET[(word >> 6) & 63];
    *text += '=';
  }
}

// Decodes base64 text given by a person: the padding may be left out, and
// bits below the last whole byte are dropped, as lenient decoders do; any
// other character, or a length no encoder gives, is refused.
inline bool DecodeBase64(const char *text, std::size_t length,
                         std::string *bytes) {
  std::size_t digits = length;
  while (digits > 0 && text[digits - 1] == '=') {
    --digits;
  }
  const std::size_t padding = length - digits;
  if (padding > 2 || digits % 4 == 1 ||
      (padding != 0 && (digits + padding) % 4 != 0)) {
    return false;
  }
  bytes->clear();
  unsigned word = 0;
  int bits = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int value = Base64Value(static_cast<unsigned char>(text[i]));
    if (value < 0) {
      return false;
    }
    word = ((word << 6) | unsigned(value)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *bytes += static_cast<char>((word >> bits) & 0xFF);
    }
  }
  return true;
}

// Decodes text known to be in the stored form (whole groups of 4).
inline std::string DecodeStoredBase64(const char *text, std::size_t length) {
  std::string bytes;
  DecodeBase64(text, length, &bytes);
  return bytes;
}

}  // namespace zarvotools

#endif  // ZARVO_TOOLS_BASE64_H
