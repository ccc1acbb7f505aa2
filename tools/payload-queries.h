#ifndef ZARVO_TOOLS_PAYLOAD_QUERIES_H
#define ZARVO_TOOLS_PAYLOAD_QUERIES_H

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base64.h"
#include "completer.h"
#include "exit-status.h"
#include "image-file.h"
#include "key-text.h"
#include "options.h"
#include "payload-image.h"
#include "struct-format.h"

namespace zarvotools {

// The options of the query tools for payload images, as listed in their
// help.
inline OptionSpec SeparatorOption() {
  return {"separator", 0, "BYTE",
          "read IMAGE as payloads joined to their keys by BYTE (one "
          "character, or 0xHH), instead of finding the separator in the "
          "keys"};
}
inline OptionSpec PayloadOption() {
  return {"payload", 0, "ENCODING",
          "show payloads as base64 (the default: the stored text), hex, or "
          "text (their bytes unchanged)"};
}
inline OptionSpec FormatOption() {
  return {"format", 0, "FMT",
          "unpack each payload as a record of struct format FMT and show "
          "its values, tab-separated, as zarvo-build --form=record reads "
          "them"};
}

// The settings of those options, and how one payload is shown.
class PayloadOutput {
 public:
  enum Encoding { BASE64, HEX, TEXT, RECORD };

  // Returns -1 when the options are sound, else EXIT_USAGE after the
  // report.
  int Configure(const CommandLine &command_line) {
    if (command_line.has("separator")) {
      unsigned char separator = 0;
      if (!ParseSeparator(command_line.value("separator"), &separator)) {
        return command_line.UsageError(
            "--separator needs one byte, as a character or 0xHH (not 0x00), "
            "not '" +
            command_line.value("separator") + "'");
      }
      given_separator_ = separator;
    }
    if (command_line.has("payload")) {
      const std::string name = command_line.value("payload");
      if (name == "base64") {
        encoding_ = BASE64;
      } else if (name == "hex") {
        encoding_ = HEX;
      } else if (name == "text") {
        encoding_ = TEXT;
      } else {
        return command_line.UsageError("unknown payload encoding '" + name +
                                       "' (base64, hex or text)");
      }
    }
    if (command_line.has("format")) {
      if (command_line.has("payload")) {
        return command_line.UsageError(
            "--format shows records as values; it takes no --payload");
      }
      std::string error;
      if (!format_.Parse(command_line.value("format"), &error)) {
        return command_line.UsageError(error);
      }
      encoding_ = RECORD;
    }
    requested_ = command_line.has("payload") || command_line.has("format");
    return -1;
  }

  // The separator named with --separator, or -1.
  int given_separator() const { return given_separator_; }
  // Whether --payload or --format was given.
  bool requested() const { return requested_; }

  // Prints KEY<TAB>PAYLOAD for an entry whose stored text (base64 and
  // newline) is text. False, after the report, when the payload is no
  // record of the format.
  bool Print(const char *tool, const std::string &image_path, const char *key,
             std::size_t key_length, const char *text,
             std::size_t length) const {
    std::string shown;
    if (encoding_ == BASE64) {
      // The stored text, without its newline.
      shown.assign(text, length - 1);
    } else {
      const std::string payload = DecodeStoredBase64(text, length - 1);
      if (encoding_ == TEXT) {
        shown = payload;
      } else if (encoding_ == HEX) {
        static const char DIGITS[] = "0123456789abcdef";
        for (unsigned char byte : payload) {
          shown += DIGITS[byte >> 4];
          shown += DIGITS[byte & 0xF];
        }
      } else {
        std::vector<std::string> values;
        if (!format_.Unpack(payload.data(), payload.size(), &values)) {
          std::fflush(stdout);
          Fail(tool, image_path + ": a payload of key " +
                         ShowKey(key, key_length) + " holds " +
                         std::to_string(payload.size()) +
                         " bytes; records of format '" + format_.text() +
                         "' have " + std::to_string(format_.size()));
          return false;
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
          shown += i != 0 ? "\t" : "";
          shown += values[i];
        }
      }
    }
    std::fwrite(key, 1, key_length, stdout);
    // A record without values is shown, and read by zarvo-build, as its
    // key alone.
    if (encoding_ != RECORD || format_.num_of_values() != 0) {
      std::fputc('\t', stdout);
      std::fwrite(shown.data(), 1, shown.size(), stdout);
    }
    std::fputc('\n', stdout);
    return true;
  }

 private:
  int given_separator_ = -1;
  bool requested_ = false;
  Encoding encoding_ = BASE64;
  RecordFormat format_;
};

// Queries on an image that holds payloads joined by separator.
class PayloadImage {
 public:
  PayloadImage(const ImageFile &image, unsigned char separator)
      : image_(image), separator_(separator),
        completer_(image.dic, image.guide) {}

  // Follows a key or a prefix; false when no stored key can start with it
  // (it holds the separator, or a zero byte, which no key holds).
  bool Follow(const char *text, std::size_t length,
              zarvodic::BaseType *index) const {
    if (std::memchr(text, separator_, length) != nullptr ||
        std::memchr(text, '\0', length) != nullptr) {
      return false;
    }
    *index = image_.dic.root();
    return image_.dic.Follow(text, length, index);
  }

  // Follows one more byte of a key, as Follow.
  bool FollowByte(char byte, zarvodic::BaseType *index) const {
    return static_cast<unsigned char>(byte) != separator_ && byte != '\0' &&
           image_.dic.Follow(byte, index);
  }

  // Calls entry(text, length) with the stored text of each payload of the
  // key at node index, in stored order; returns how many there were, or
  // stops early when entry returns false.
  template <typename ENTRY>
  std::uint64_t ForEachPayload(zarvodic::BaseType index, ENTRY entry) {
    if (!image_.dic.Follow(static_cast<char>(separator_), &index)) {
      return 0;
    }
    completer_.Start(index, "", 0);
    std::uint64_t count = 0;
    while (completer_.Next()) {
      ++count;
      if (!entry(completer_.key(), completer_.length())) {
        break;
      }
    }
    return count;
  }

  // Calls entry(key, key_length, text, length) for each entry whose key
  // starts with prefix (found at node index), in stored order, while it
  // returns true.
  template <typename ENTRY>
  void ForEachEntry(zarvodic::BaseType index, const std::string &prefix,
                    ENTRY entry) {
    completer_.Start(index, prefix.data(), prefix.size());
    while (completer_.Next()) {
      const char *raw = completer_.key();
      const void *separator =
          std::memchr(raw, separator_, completer_.length());
      if (separator == nullptr) {
        continue;
      }
      const std::size_t key_length =
          static_cast<std::size_t>(static_cast<const char *>(separator) - raw);
      if (!entry(raw, key_length, raw + key_length + 1,
                 completer_.length() - key_length - 1)) {
        break;
      }
    }
  }

  unsigned char separator() const { return separator_; }

 private:
  const ImageFile &image_;
  unsigned char separator_;
  zarvodic::Completer completer_;
};

}  // namespace zarvotools

#endif  // ZARVO_TOOLS_PAYLOAD_QUERIES_H
