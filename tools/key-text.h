#ifndef ZARVO_TOOLS_KEY_TEXT_H
#define ZARVO_TOOLS_KEY_TEXT_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace zarvotools {

// A key as it can be shown in a message on one terminal line: control
// bytes and backslashes escaped, long keys cut short. Bytes from 0x80 up
// pass unchanged, so UTF-8 keys stay readable.
inline std::string ShowKey(const char *key, std::size_t length) {
  const std::size_t MAX_SHOWN = 60;
  std::string shown = "'";
  for (std::size_t i = 0; i < length && i < MAX_SHOWN; ++i) {
    const unsigned char c = static_cast<unsigned char>(key[i]);
    if (c == '\\') {
      shown += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  shown += length > MAX_SHOWN ? "'..." : "'";
  return shown;
}

inline std::string ShowKey(const std::string &key) {
  return ShowKey(key.data(), key.size());
}

}  // namespace zarvotools

#endif  // ZARVO_TOOLS_KEY_TEXT_H
