#ifndef ZARVO_TOOLS_HEX_BYTE_H
#define ZARVO_TOOLS_HEX_BYTE_H

namespace zarvotools {

// The byte that two hex digits (either case) at two[0] and two[1] write;
// false if either is not a hex digit.
inline bool DecodeHexByte(const char *two, unsigned char *byte) {
  unsigned value = 0;
  for (int i = 0; i < 2; ++i) {
    const char c = two[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value * 16 + digit;
  }
  *byte = static_cast<unsigned char>(value);
  return true;
}

}  // namespace zarvotools

#endif  // ZARVO_TOOLS_HEX_BYTE_H
