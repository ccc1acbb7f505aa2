#ifndef ZARVO_BATCH_ARROW_COLUMN_H
#define ZARVO_BATCH_ARROW_COLUMN_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/py-ref.h"

namespace zarvo_module {

// One field of the records of a LIST_STRUCT column: a child of its
// struct, every value width bytes in data, little-endian as Arrow has
// them, or one bit a value for a boolean.
struct StructField {
  std::string name;
  // The Arrow format of the child: "c", "S", "e", "w:12" and so on.
  std::string format;
  std::size_t width = 0;
  bool bits = false;
  std::vector<std::uint8_t> data;
};

// The answers of a batch over an Arrow column, built natively and then
// handed to Python as an ArrowColumn, which exports them through the Arrow
// PyCapsule interface (__arrow_c_array__, __arrow_c_stream__) without a
// copy, and (but for lists) through the buffer protocol as one item a
// value.
struct ColumnValues {
  enum Type { BOOLEAN, INT64, LIST_UTF8, LIST_BINARY, LIST_STRUCT };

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
  // LIST_*: entry i holds the items [list_offsets[i], list_offsets[i + 1]),
  // item j the bytes [item_offsets[j], item_offsets[j + 1]) of item_data.
  // The 32-bit copies are what list<utf8> and list<binary> export; large
  // is set, and they stay empty, when the items pass what int32 counts.
  // LIST_STRUCT: item j is record j of fields, and item_offsets stays
  // empty.
  std::int64_t item_count = 0;
  std::vector<std::int64_t> list_offsets;
  std::vector<std::int64_t> item_offsets;
  std::vector<char> item_data;
  std::vector<std::int32_t> list_offsets32;
  std::vector<std::int32_t> item_offsets32;
  bool large = false;
  std::vector<StructField> fields;

  bool IsList() const { return type >= LIST_UTF8; }

  // Packs bytes into bits. False when memory ran out (no error set).
  bool PackBits();

  // Building a list column of length entries, in order. These throw
  // std::bad_alloc: call them under RunNative.
  // Drops what entries were added, for a batch that starts over.
  void BeginLists();
  void AddItem(const char *data, std::size_t size);
  // One more item whose values the caller put in fields.
  void AddRecord() { ++item_count; }
  // Closes entry i with the items added since the last; a null holds none.
  void EndEntry(std::int64_t i, bool valid);
  // Picks the offset width once all entries are in.
  void FinishLists();
};

// Readies the type; false with an error set.
bool InitArrowColumnType();
PyTypeObject *ArrowColumnType();

// A new ArrowColumn owning values; null with an error set.
PyObject *NewArrowColumn(std::shared_ptr<ColumnValues> values);

}  // namespace zarvo_module

#endif  // ZARVO_BATCH_ARROW_COLUMN_H
