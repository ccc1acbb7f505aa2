#ifndef ZARVO_BATCH_RECORD_LAYOUT_H
#define ZARVO_BATCH_RECORD_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "batch/arrow-column.h"

namespace zarvo_module {

// Where the values of a struct-module record lie, and the Arrow type each
// goes into: one field a value of the unpacked tuple, named f0, f1, ...
// Integers (b B h H i I l L q Q n N) become Arrow integers of their size
// and signedness, e f d half, single and double floats, ? a boolean (any
// nonzero byte is true), c and Ns fixed-size binaries of 1 and N bytes;
// x pads. Standard sizes for < > ! =, native sizes and alignment for @ or
// no prefix, as the struct module lays them out; big-endian values are
// swapped into Arrow's little-endian order.
class RecordLayout {
 public:
  // Reads a format; false when it holds a code with no Arrow type (p, P,
  // or one this reader does not know), which is then answered otherwise.
  // size is what the struct module says a record takes; a format read to
  // another size is refused too.
  bool Parse(const std::string &format, std::size_t size);

  std::size_t size() const { return size_; }

  // The fields of a column of these records, empty.
  std::vector<StructField> Fields() const;

  // Appends the values of one record (size() bytes) as record number
  // index of fields. Throws std::bad_alloc.
  void Append(const char *record, std::int64_t index,
              std::vector<StructField> *fields) const;

 private:
  enum Kind { INTEGER, FLOAT, BOOLEAN, BYTES };
  struct Value {
    Kind kind;
    bool is_signed;
    bool swap;
    std::size_t offset;
    std::size_t width;
  };

  std::vector<Value> values_;
  std::size_t size_ = 0;
};

}  // namespace zarvo_module

#endif  // ZARVO_BATCH_RECORD_LAYOUT_H
