/*
 * Turns a struct-module format string into a flat list of values, then uses that list to split
 * packed records into one data vector per value. Parse has to succeed first: it fills values_ and
 * size_, which Fields and Append read without changing. Fields makes the empty columns in the
 * order of values_, and Append counts on that order to pair a value with its column. The code
 * tables in the unnamed namespace settle sizes and alignments, and the two format functions name
 * the column types.
 */
#include "batch/record-layout.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace zarvo_module {
namespace {

bool HostIsLittleEndian() {
  const std::uint16_t one = 1;
  unsigned char first;
  // Copies the byte at the lowest address of a two-byte 1, which is 1 on a little-endian host and
  // 0 on a big-endian one.
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// A format code as the struct module lays it out in one mode.
struct Code {
  char kind;  // 'i' integer, 'f' float, '?' boolean, 'b' bytes, 'x' pad
  bool is_signed;
  std::size_t size;
  std::size_t alignment;
};

// The native layout: sizes and alignments of the C types.
bool NativeCode(char c, Code *code) {
  switch (c) {
    case 'x':
      *code = {'x', false, 1, 1};
      return true;
    case 'c':
      *code = {'b', false, 1, 1};
      return true;
    case 's':
      *code = {'b', false, 1, 1};
      return true;
    case 'b':
      *code = {'i', true, 1, 1};
      return true;
    case 'B':
      *code = {'i', false, 1, 1};
      return true;
    case '?':
      *code = {'?', false, sizeof(bool), alignof(bool)};
      return true;
    case 'h':
      *code = {'i', true, sizeof(short), alignof(short)};
      return true;
    case 'H':
      *code = {'i', false, sizeof(short), alignof(short)};
      return true;
    case 'i':
      *code = {'i', true, sizeof(int), alignof(int)};
      return true;
    case 'I':
      *code = {'i', false, sizeof(int), alignof(int)};
      return true;
    case 'l':
      *code = {'i', true, sizeof(long), alignof(long)};
      return true;
    case 'L':
      *code = {'i', false, sizeof(long), alignof(long)};
      return true;
    case 'q':
      *code = {'i', true, sizeof(long long), alignof(long long)};
      return true;
    case 'Q':
      *code = {'i', false, sizeof(long long), alignof(long long)};
      return true;
    case 'n':
      *code = {'i', true, sizeof(std::ptrdiff_t), alignof(std::ptrdiff_t)};
      return true;
    case 'N':
      *code = {'i', false, sizeof(std::size_t), alignof(std::size_t)};
      return true;
    // No C type stands for a half float here, so its size is written out and its alignment is
    // taken from short, which has the same width.
    case 'e':
      *code = {'f', true, 2, alignof(short)};
      return true;
    case 'f':
      *code = {'f', true, sizeof(float), alignof(float)};
      return true;
    case 'd':
      *code = {'f', true, sizeof(double), alignof(double)};
      return true;
    default:
      return false;
  }
}

// The standard layout of < > ! =: fixed sizes, no alignment; n and N
// exist only natively.
bool StandardCode(char c, Code *code) {
  static const char kCodes[] = "xcsbB?hHiIlLqQefd";
  static const std::size_t kSizes[] = {1, 1, 1, 1, 1, 1, 2, 2, 4,
                                       4, 4, 4, 8, 8, 2, 4, 8};
  const char *at = std::strchr(kCodes, c);
  // strchr also finds the terminator, so a zero character has to be refused before its position,
  // 17, could index past the 17 sizes.
  if (c == '\0' || at == nullptr || !NativeCode(c, code)) {
    return false;
  }
  // Kind and signedness stay as NativeCode set them; size and alignment are replaced. For 'l', at
  // position 10, the size becomes 4 even where a C long takes 8.
  code->size = kSizes[at - kCodes];
  code->alignment = 1;
  return true;
}

// Null means that no format exists for the width; Parse uses this to refuse such a code before
// Fields could assign a null string.
const char *IntegerFormat(bool is_signed, std::size_t width) {
  switch (width) {
    case 1:
      return is_signed ? "c" : "C";
    case 2:
      return is_signed ? "s" : "S";
    case 4:
      return is_signed ? "i" : "I";
    case 8:
      return is_signed ? "l" : "L";
    default:
      return nullptr;
  }
}

const char *FloatFormat(std::size_t width) {
  switch (width) {
    case 2:
      return "e";
    case 4:
      return "f";
    case 8:
      return "g";
    default:
      return nullptr;
  }
}

}  // namespace

// After a false return values_ may still hold the values read up to that point, so the layout is
// meaningful only after true.
bool RecordLayout::Parse(const std::string &format, std::size_t size) {
  values_.clear();
  size_ = 0;
  std::size_t i = 0;
  bool native = true;
  bool big_endian = !HostIsLittleEndian();
  if (i < format.size() && std::strchr("@=<>!", format[i]) != nullptr) {
    // '@' keeps the native sizes and alignment, the other prefixes switch to the standard ones.
    // '=' leaves big_endian at the host's order.
    native = format[i] == '@';
    if (format[i] == '<') {
      big_endian = false;
    } else if (format[i] == '>' || format[i] == '!') {
      big_endian = true;
    }
    ++i;
  }
  // True when the record's order differs from the host's: '>' on a little-endian host compares
  // true with true, '<' on a big-endian host false with false.
  const bool swap = big_endian == HostIsLittleEndian();
  // What a record of a valid format can take: the struct module measured
  // it, so a count beyond it is not one of its formats.
  const std::size_t most = std::numeric_limits<std::size_t>::max() / 16;
  std::size_t offset = 0;
  while (i < format.size()) {
    if (std::isspace(static_cast<unsigned char>(format[i]))) {
      ++i;
      continue;
    }
    std::size_t count = 1;
    if (std::isdigit(static_cast<unsigned char>(format[i]))) {
      count = 0;
      while (i < format.size() &&
             std::isdigit(static_cast<unsigned char>(format[i]))) {
        count = count * 10 + static_cast<std::size_t>(format[i] - '0');
        // Testing after each digit keeps the next step from overflowing: count is then at most a
        // sixteenth of the maximum, and ten times that plus 9 still fits.
        if (count > most) {
          return false;
        }
        ++i;
      }
    }
    // A count needs a code right behind it. Digits at the end stop here, and a space after digits
    // is read as the code and refused by the tables.
    if (i == format.size()) {
      return false;
    }
    const char c = format[i++];
    Code code;
    if (!(native ? NativeCode(c, &code) : StandardCode(c, &code))) {
      return false;
    }
    if (code.alignment > 1 && offset > 0) {
      // Rounds up to the next multiple of the alignment: offset 5 with alignment 4 gives (5 + 3) /
      // 4 * 4 = 8. A zero count aligns too, so "b0i" takes 4 bytes where int is aligned to 4.
      offset = (offset + code.alignment - 1) / code.alignment * code.alignment;
    }
    // A record of more fields than this is answered otherwise rather than
    // as a struct of them.
    constexpr std::size_t kMostFields = std::size_t{1} << 16;
    if (code.kind != 'x' && c != 's' && count > kMostFields - values_.size()) {
      return false;
    }
    // For 's' the count is a length: "10s" is one value of 10 bytes, while "10c" makes ten values
    // of 1 byte.
    if (c == 's') {
      values_.push_back(Value{BYTES, false, false, offset, count});
      offset += count;
    } else if (code.kind == 'x') {
      offset += count;
    } else {
      for (std::size_t k = 0; k < count; ++k) {
        const Kind kind = code.kind == 'i'   ? INTEGER
                          : code.kind == 'f' ? FLOAT
                          : code.kind == '?' ? BOOLEAN
                                             : BYTES;
        if ((kind == INTEGER && !IntegerFormat(true, code.size)) ||
            (kind == FLOAT && !FloatFormat(code.size)) ||
            (kind == BOOLEAN && code.size != 1)) {
          return false;
        }
        // Single bytes and byte strings have no byte order, so swap is set for numbers of two
        // bytes or more.
        values_.push_back(Value{kind, code.is_signed,
                                swap && code.size > 1 && kind != BYTES, offset,
                                code.size});
        offset += code.size;
      }
    }
    // Checked after each code, so the next one starts from a bounded offset and its additions
    // cannot wrap.
    if (offset > most) {
      return false;
    }
  }
  // No padding is added at the end: a native "ib" with a 4-byte int takes 5 bytes, not 8.
  size_ = offset;
  return offset == size;
}

std::vector<StructField> RecordLayout::Fields() const {
  std::vector<StructField> fields(values_.size());
  for (std::size_t f = 0; f < values_.size(); ++f) {
    const Value &value = values_[f];
    StructField &field = fields[f];
    field.name = "f" + std::to_string(f);
    field.width = value.width;
    switch (value.kind) {
      case INTEGER:
        field.format = IntegerFormat(value.is_signed, value.width);
        break;
      case FLOAT:
        field.format = FloatFormat(value.width);
        break;
      case BOOLEAN:
        field.format = "b";
        // Append packs booleans eight to a byte, unlike the other kinds, and this flag marks the
        // column accordingly.
        field.bits = true;
        break;
      case BYTES:
      default:
        // The width is part of the type, so "3s" becomes "w:3".
        field.format = "w:" + std::to_string(value.width);
        break;
    }
  }
  return fields;
}

void RecordLayout::Append(const char *record, std::int64_t index,
                          std::vector<StructField> *fields) const {
  for (std::size_t f = 0; f < values_.size(); ++f) {
    const Value &value = values_[f];
    // fields needs an entry for each value, in the order Fields made them.
    std::vector<std::uint8_t> &data = (*fields)[f].data;
    const auto *bytes =
        reinterpret_cast<const std::uint8_t *>(record + value.offset);
    if (value.kind == BOOLEAN) {
      // A new byte is opened at index 0, 8, 16 and so on, so index has to start at 0 and rise by
      // one per record. Record 10 opens none and uses bit 10 & 7 = 2 of the second byte.
      if ((index & 7) == 0) {
        data.push_back(0);
      }
      if (*bytes != 0) {
        data.back() |= static_cast<std::uint8_t>(1u << (index & 7));
      }
      continue;
    }
    data.insert(data.end(), bytes, bytes + value.width);
    // The reversal works on the copy just appended, leaving the record as it was: bytes 0 0 1 2
    // become 2 1 0 0.
    if (value.swap) {
      std::reverse(data.end() - static_cast<std::ptrdiff_t>(value.width),
                   data.end());
    }
  }
}

}  // namespace zarvo_module
