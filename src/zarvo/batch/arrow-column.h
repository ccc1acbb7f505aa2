#ifndef ZARVO_BATCH_ARROW_COLUMN_H
#define ZARVO_BATCH_ARROW_COLUMN_H

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/py-ref.h"

namespace zarvo_module {

// The answers of a batch over an Arrow column, built natively and then
// handed to Python as an ArrowColumn, which exports them through the Arrow
// PyCapsule interface (__arrow_c_array__, __arrow_c_stream__) without a
// copy, and through the buffer protocol as one item a value.
struct ColumnValues {
  enum Type { BOOLEAN, INT64 };

  Type type;
  std::int64_t length = 0;
  std::int64_t null_count = 0;
  // BOOLEAN: one byte a value, 0 or 1, what the buffer protocol exports;
  // bits: the same packed as Arrow has them.
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> bits;
  // INT64: the values; a null's value is 0.
  std::vector<std::int64_t> values;
  // A packed validity bitmap; empty when nothing is null.
  std::vector<std::uint8_t> validity;

  // Packs bytes into bits. False when memory ran out (no error set).
  bool PackBits();
};

// Readies the type; false with an error set.
bool InitArrowColumnType();
PyTypeObject *ArrowColumnType();

// A new ArrowColumn owning values; null with an error set.
PyObject *NewArrowColumn(std::shared_ptr<ColumnValues> values);

}  // namespace zarvo_module

#endif  // ZARVO_BATCH_ARROW_COLUMN_H
