#ifndef ZARVO_TOOLS_UTF8_CHECK_H
#define ZARVO_TOOLS_UTF8_CHECK_H

#include <cstddef>

namespace zarvotools {

// Whether the bytes are strict UTF-8, as the module's decoder demands of
// the keys it returns as str: no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence. On false, *bad_offset is the
// offset of the first byte of the first invalid sequence.
inline bool IsValidUtf8(const char *data, std::size_t length,
                        std::size_t *bad_offset) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(data);
  std::size_t i = 0;
  while (i < length) {
    const unsigned char lead = bytes[i];
    std::size_t extra = 0;
    // The allowed range of the second byte narrows for E0, ED, F0 and F4.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      extra = 0;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      if (lead == 0xE0) {
        low = 0xA0;
      } else if (lead == 0xED) {
        high = 0x9F;
      }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      if (lead == 0xF0) {
        low = 0x90;
      } else if (lead == 0xF4) {
        high = 0x8F;
      }
    } else {
      *bad_offset = i;
      return false;
    }
    if (extra > length - i - 1) {
      *bad_offset = i;
      return false;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      const unsigned char b = bytes[i + k];
      const unsigned char lo = k == 1 ? low : 0x80;
      const unsigned char hi = k == 1 ? high : 0xBF;
      if (b < lo || b > hi) {
        *bad_offset = i;
        return false;
      }
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace zarvotools

#endif  // ZARVO_TOOLS_UTF8_CHECK_H
