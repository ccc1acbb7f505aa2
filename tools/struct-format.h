#ifndef ZARVO_TOOLS_STRUCT_FORMAT_H
#define ZARVO_TOOLS_STRUCT_FORMAT_H

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace zarvotools {

// A record format in the notation of Python's struct module, packed and
// unpacked byte for byte as struct does, so that RecordZARVO(fmt) reads the
// records the tools write and the other way round. Values travel as text:
// integers in decimal, floats as Python's float() reads and repr() writes
// them, '?' as True/False (1/0 and true/false on input), 'c' and 's' as
// their bytes.
class RecordFormat {
 public:
  // The codes with a value or a size of their own; 'e', 'p', 'n', 'N' and
  // 'P' are refused.
  static const char *supported_codes() {
    return "x c b B ? h H i I l L q Q f d s";
  }

  bool Parse(const std::string &format, std::string *error) {
    text_ = format;
    fields_.clear();
    size_ = 0;
    std::size_t pos = 0;
    native_ = true;
    little_ = NativeIsLittle();
    if (!format.empty()) {
      switch (format[0]) {
        case '@':
          pos = 1;
          break;
        case '=':
          native_ = false;
          pos = 1;
          break;
        case '<':
          native_ = false;
          little_ = true;
          pos = 1;
          break;
        case '>':
        case '!':
          native_ = false;
          little_ = false;
          pos = 1;
          break;
        default:
          break;
      }
    }
    while (pos < format.size()) {
      char c = format[pos++];
      if (IsSpace(c)) {
        continue;
      }
      std::uint64_t count = 1;
      if (c >= '0' && c <= '9') {
        count = static_cast<std::uint64_t>(c - '0');
        while (pos < format.size() && format[pos] >= '0' &&
               format[pos] <= '9') {
          count = count * 10 + static_cast<std::uint64_t>(format[pos] - '0');
          if (count > MAX_SIZE) {
            *error = "record format '" + format + "' is too large";
            return false;
          }
          ++pos;
        }
        if (pos == format.size()) {
          *error =
              "repeat count given without format code in '" + format + "'";
          return false;
        }
        c = format[pos++];
      }
      std::size_t size = 0;
      std::size_t alignment = 0;
      if (!CodeSize(c, &size, &alignment)) {
        *error = std::string("record format '") + format + "': " +
                 (std::strchr("epnNP", c) != nullptr && c != '\0'
                      ? std::string("code '") + c + "' is not supported"
                      : std::string("bad code '") + c + "'") +
                 " (codes: " + supported_codes() +
                 ", with counts, after one of @ = < > !)";
        return false;
      }
      // Native alignment pads before each run of a code, even an empty one.
      if (native_ && alignment > 1 && size_ % alignment != 0) {
        size_ += alignment - size_ % alignment;
      }
      if ((MAX_SIZE - size_) / size < count) {
        *error = "record format '" + format + "' is too large";
        return false;
      }
      if (c == 's') {
        fields_.push_back({c, size_, static_cast<std::size_t>(count)});
        size_ += static_cast<std::size_t>(count);
      } else {
        for (std::uint64_t i = 0; c != 'x' && i < count; ++i) {
          fields_.push_back(
              {c, size_ + size * static_cast<std::size_t>(i), size});
        }
        size_ += size * static_cast<std::size_t>(count);
      }
    }
    return true;
  }

  const std::string &text() const { return text_; }
  std::size_t size() const { return size_; }
  std::size_t num_of_values() const { return fields_.size(); }

  // Packs one value per field into *record (size() bytes, pad bytes 0).
  // On failure *error names the value and why it does not fit.
  bool Pack(const std::vector<std::string> &values, std::string *record,
            std::string *error) const {
    record->assign(size_, '\0');
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!PackField(fields_[i], values[i], &(*record)[fields_[i].offset],
                     error)) {
        *error = "value " + std::to_string(i + 1) + " ('" + values[i] +
                 "'): " + *error;
        return false;
      }
    }
    return true;
  }

  // The values of a record as text, one per field; false when the record
  // is not size() bytes long.
  bool Unpack(const char *record, std::size_t length,
              std::vector<std::string> *values) const {
    if (length != size_) {
      return false;
    }
    values->clear();
    for (const Field &field : fields_) {
      values->push_back(UnpackField(field, record + field.offset));
    }
    return true;
  }

  // Python's repr() of a float: the shortest text that reads back as the
  // same double, in positional notation from 1e-4 up to below 1e16.
  static std::string FloatRepr(double value) {
    if (std::isnan(value)) {
      return "nan";
    }
    if (std::isinf(value)) {
      return value < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    const std::to_chars_result result = std::to_chars(
        buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    // d[.ddd]e[+-]XX
    std::string::size_type pos = 0;
    std::string sign;
    if (text[0] == '-') {
      sign = "-";
      pos = 1;
    }
    const std::string::size_type e = text.find('e');
    std::string digits;
    for (std::string::size_type i = pos; i < e; ++i) {
      if (text[i] != '.') {
        digits += text[i];
      }
    }
    const int exponent = std::atoi(text.c_str() + e + 1);
    // The value is 0.DIGITS times 10 to the power point.
    const int point = exponent + 1;
    std::string out = sign;
    if (point > -4 && point <= 16) {
      if (point <= 0) {
        out +=
            "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
      } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out +=
            digits +
            std::string(static_cast<std::size_t>(point) - digits.size(), '0') +
            ".0";
      } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
               digits.substr(static_cast<std::size_t>(point));
      }
      return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += "." + digits.substr(1);
    }
    const int shown = point - 1;
    char exponent_text[16];
    std::snprintf(exponent_text, sizeof(exponent_text), "e%c%02d",
                  shown < 0 ? '-' : '+', shown < 0 ? -shown : shown);
    return out + exponent_text;
  }

 private:
  struct Field {
    char code;
    std::size_t offset;
    std::size_t size;  // bytes; for 's' the count
  };

  // Records beyond this are surely a mistyped count.
  static const std::uint64_t MAX_SIZE = std::uint64_t(1) << 30;

  std::string text_;
  std::vector<Field> fields_;
  std::size_t size_ = 0;
  bool native_ = true;
  bool little_ = true;

  static bool NativeIsLittle() {
    const std::uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
  }

  // The characters struct passes over between codes.
  static bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
           c == '\f';
  }

  bool CodeSize(char c, std::size_t *size, std::size_t *alignment) const {
    struct Sizes {
      char code;
      std::size_t standard;
      std::size_t native;
      std::size_t native_alignment;
    };
    static const Sizes SIZES[] = {
        {'x', 1, 1, 1},
        {'c', 1, 1, 1},
        {'s', 1, 1, 1},
        {'b', 1, sizeof(signed char), alignof(signed char)},
        {'B', 1, sizeof(unsigned char), alignof(unsigned char)},
        {'?', 1, sizeof(bool), alignof(bool)},
        {'h', 2, sizeof(short), alignof(short)},
        {'H', 2, sizeof(unsigned short), alignof(unsigned short)},
        {'i', 4, sizeof(int), alignof(int)},
        {'I', 4, sizeof(unsigned), alignof(unsigned)},
        {'l', 4, sizeof(long), alignof(long)},
        {'L', 4, sizeof(unsigned long), alignof(unsigned long)},
        {'q', 8, sizeof(long long), alignof(long long)},
        {'Q', 8, sizeof(unsigned long long), alignof(unsigned long long)},
        {'f', 4, sizeof(float), alignof(float)},
        {'d', 8, sizeof(double), alignof(double)},
    };
    for (const Sizes &sizes : SIZES) {
      if (sizes.code == c) {
        *size = native_ ? sizes.native : sizes.standard;
        *alignment = native_ ? sizes.native_alignment : 1;
        return true;
      }
    }
    return false;
  }

  static bool IsSigned(char code) {
    return code == 'b' || code == 'h' || code == 'i' || code == 'l' ||
           code == 'q';
  }

  // size bytes of bits, in the format's byte order.
  void StoreBits(std::uint64_t bits, std::size_t size, char *out) const {
    for (std::size_t i = 0; i < size; ++i) {
      const char byte = static_cast<char>((bits >> (8 * i)) & 0xFF);
      out[little_ ? i : size - 1 - i] = byte;
    }
  }

  std::uint64_t LoadBits(const char *in, std::size_t size) const {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const unsigned char byte =
          static_cast<unsigned char>(in[little_ ? i : size - 1 - i]);
      bits |= std::uint64_t(byte) << (8 * i);
    }
    return bits;
  }

  // A decimal integer with an optional sign, as sign and magnitude.
  static bool ParseInteger(const std::string &text, bool *negative,
                           std::uint64_t *magnitude, bool *overflow) {
    std::size_t pos = 0;
    *negative = false;
    *overflow = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
      *negative = text[0] == '-';
      pos = 1;
    }
    if (pos == text.size()) {
      return false;
    }
    std::uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
      const char c = text[pos];
      if (c < '0' || c > '9') {
        return false;
      }
      const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      if (value > (UINT64_MAX - digit) / 10) {
        // Beyond every range: the caller reports it as out of range.
        *overflow = true;
      } else {
        value = value * 10 + digit;
      }
    }
    *magnitude = value;
    return true;
  }

  // What float() reads: decimal notation, inf, infinity or nan, with an
  // optional sign (no spaces or underscores here).
  static bool ParseFloat(const std::string &text, double *value) {
    std::size_t pos = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
      pos = 1;
    }
    std::string rest;
    for (std::size_t i = pos; i < text.size(); ++i) {
      const char c = text[i];
      rest += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const bool negative = pos == 1 && text[0] == '-';
    if (rest == "inf" || rest == "infinity") {
      *value = negative ? -HUGE_VAL : HUGE_VAL;
      return true;
    }
    if (rest == "nan") {
      *value = negative ? -std::nan("") : std::nan("");
      return true;
    }
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
      ++i;
      ++digits;
    }
    if (i < rest.size() && rest[i] == '.') {
      ++i;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
        ++i;
        ++digits;
      }
    }
    if (digits == 0) {
      return false;
    }
    if (i < rest.size() && rest[i] == 'e') {
      ++i;
      if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) {
        ++i;
      }
      const std::size_t start = i;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
        ++i;
      }
      if (i == start) {
        return false;
      }
    }
    if (i != rest.size()) {
      return false;
    }
    // strtod rounds correctly, and an overflow gives inf as float() does.
    *value = std::strtod(text.c_str(), nullptr);
    return true;
  }

  // The cast to float, rounding to nearest; finite values beyond float's
  // range (where the cast itself is undefined) give what the hardware
  // gives: the largest float below the rounding midpoint, else infinity.
  static float NarrowToFloat(double value) {
    if (std::isnan(value) || std::isinf(value) ||
        std::fabs(value) <= static_cast<double>(FLT_MAX)) {
      return static_cast<float>(value);
    }
    const double midpoint = 0x1.ffffffp+127;
    const float magnitude = std::fabs(value) < midpoint ? FLT_MAX : HUGE_VALF;
    return value < 0 ? -magnitude : magnitude;
  }

  bool PackField(const Field &field, const std::string &text, char *out,
                 std::string *error) const {
    switch (field.code) {
      case 's':
        std::memcpy(out, text.data(),
                    text.size() < field.size ? text.size() : field.size);
        return true;
      case 'c':
        if (text.size() != 1) {
          *error = "the 'c' code packs exactly one byte";
          return false;
        }
        *out = text[0];
        return true;
      case '?':
        if (text == "True" || text == "true" || text == "1") {
          *out = 1;
        } else if (text == "False" || text == "false" || text == "0") {
          *out = 0;
        } else {
          *error = "the '?' code packs True or False (or 1 or 0)";
          return false;
        }
        return true;
      case 'f':
      case 'd': {
        double value = 0;
        if (!ParseFloat(text, &value)) {
          *error = std::string("the '") + field.code +
                   "' code packs a number (as float() reads it)";
          return false;
        }
        if (field.code == 'd') {
          std::uint64_t bits;
          std::memcpy(&bits, &value, sizeof(bits));
          StoreBits(bits, 8, out);
          return true;
        }
        const float narrow = NarrowToFloat(value);
        // Standard sizes refuse what rounds to infinity; the native code
        // stores the cast as it comes out.
        if (!native_ && std::isinf(narrow) && !std::isinf(value)) {
          *error = "too large for the 'f' code";
          return false;
        }
        std::uint32_t bits;
        std::memcpy(&bits, &narrow, sizeof(bits));
        StoreBits(bits, 4, out);
        return true;
      }
      default: {
        bool negative = false;
        bool overflow = false;
        std::uint64_t magnitude = 0;
        if (!ParseInteger(text, &negative, &magnitude, &overflow)) {
          *error = std::string("the '") + field.code +
                   "' code packs a whole number";
          return false;
        }
        const unsigned bits = static_cast<unsigned>(8 * field.size);
        const bool is_signed = IsSigned(field.code);
        // The largest magnitudes each sign may have.
        const std::uint64_t max_positive =
            is_signed
                ? (std::uint64_t(1) << (bits - 1)) - 1
                : (bits == 64 ? UINT64_MAX : (std::uint64_t(1) << bits) - 1);
        const std::uint64_t max_negative =
            is_signed ? std::uint64_t(1) << (bits - 1) : 0;
        if (overflow ||
            (negative ? magnitude > max_negative : magnitude > max_positive)) {
          *error = std::string("out of range for the '") + field.code +
                   "' code (" +
                   (is_signed ? "-" + std::to_string(max_negative)
                              : std::string("0")) +
                   " to " + std::to_string(max_positive) + ")";
          return false;
        }
        StoreBits(negative ? ~magnitude + 1 : magnitude, field.size, out);
        return true;
      }
    }
  }

  std::string UnpackField(const Field &field, const char *in) const {
    switch (field.code) {
      case 's':
        return std::string(in, field.size);
      case 'c':
        return std::string(in, 1);
      case '?':
        return *in != 0 ? "True" : "False";
      case 'f': {
        const std::uint32_t bits = static_cast<std::uint32_t>(LoadBits(in, 4));
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        return FloatRepr(value);
      }
      case 'd': {
        const std::uint64_t bits = LoadBits(in, 8);
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        return FloatRepr(value);
      }
      default: {
        std::uint64_t bits = LoadBits(in, field.size);
        const unsigned width = static_cast<unsigned>(8 * field.size);
        if (IsSigned(field.code) && (bits >> (width - 1)) != 0) {
          // Two's complement: the magnitude of a negative value.
          const std::uint64_t mask =
              width == 64 ? UINT64_MAX : (std::uint64_t(1) << width) - 1;
          return "-" + std::to_string(((~bits) & mask) + 1);
        }
        return std::to_string(bits);
      }
    }
  }
};

}  // namespace zarvotools

#endif  // ZARVO_TOOLS_STRUCT_FORMAT_H
