/*
 * Copies keys as UTF-8 bytes into one arena and sorts small entries that refer to it by offset and
 * length. Collect hands each str or exact bytes item to AppendItem, which ends in Append; at the
 * first item of another kind it converts what it holds with NewList and finishes in that list
 * instead. Sort reorders the entries alone, so the arena stays in input order.
 */
#include "encoded-keys.h"

#include <algorithm>
#include <cstring>

#include "native-errors.h"
#include "type-checks.h"

namespace zarvo_module {
namespace {

// Appends the rest of iterator to list, each str replaced by its UTF-8
// bytes.
bool AppendEncodedRest(PyObject *iterator, PyObject *list) {
  for (;;) {
    Ref item(PyIter_Next(iterator));
    if (!item) {
      return !PyErr_Occurred();
    }
    if (PyUnicode_Check(item.get())) {
      item = Ref(PyUnicode_AsUTF8String(item.get()));
      if (!item) {
        return false;
      }
    }
    if (PyList_Append(list, item.get()) < 0) {
      return false;
    }
  }
}

}  // namespace

bool EncodedKeys::Append(const char *data, std::size_t length) {
  return RunNative([&] {
    std::uint64_t head = 0;
    // The first byte ends up in the top bits, so comparing heads as integers compares bytes in
    // order: "ab" gives 0x6162000000000000. Without the unsigned cast, a byte from 0x80 up could
    // sign-extend over the earlier ones.
    for (std::size_t i = 0; i < 8; ++i) {
      head = (head << 8) |
             (i < length ? static_cast<unsigned char>(data[i]) : 0u);
    }
    // The offset must be taken before the insert, while the arena's size is still this key's
    // start. Unlike a pointer, it stays valid when the arena reallocates.
    entries_.push_back({head, arena_.size(), length});
    arena_.insert(arena_.end(), data, data + length);
  });
}

bool EncodedKeys::AppendItem(PyObject *item) {
  if (PyBytes_CheckExact(item)) {
    return Append(PyBytes_AS_STRING(item),
                  static_cast<std::size_t>(PyBytes_GET_SIZE(item)));
  }
  if (IsCompactAscii(item)) {
    return Append(static_cast<const char *>(PyUnicode_DATA(item)),
                  static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)));
  }
  Ref encoded(PyUnicode_AsUTF8String(item));
  return encoded &&
         Append(PyBytes_AS_STRING(encoded.get()),
                static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
}

int EncodedKeys::Collect(PyObject *iterable, Ref *list) {
  Ref iterator(PyObject_GetIter(iterable));
  if (!iterator) {
    return -1;
  }
  for (;;) {
    Ref item(PyIter_Next(iterator.get()));
    if (!item) {
      return PyErr_Occurred() ? -1 : 1;
    }
    if (PyUnicode_Check(item.get()) || PyBytes_CheckExact(item.get())) {
      if (!AppendItem(item.get())) {
        return -1;
      }
      continue;
    }
    // Another kind of item: the interpreter sorts (or refuses) the rest.
    Ref collected(NewList());
    if (!collected || PyList_Append(collected.get(), item.get()) < 0 ||
        !AppendEncodedRest(iterator.get(), collected.get())) {
      return -1;
    }
    *list = std::move(collected);
    return 0;
  }
}

bool EncodedKeys::Precedes(const Entry &a, const Entry &b) const {
  if (a.head != b.head) {
    return a.head < b.head;
  }
  const std::size_t common = std::min(a.length, b.length);
  // Equal heads mean the first eight bytes agree, so comparison resumes at the ninth. Zero padding
  // gives "a" and "a\0" the same head; the length test at the end puts "a" first.
  if (common > 8) {
    const int order = std::memcmp(arena_.data() + a.offset + 8,
                                  arena_.data() + b.offset + 8, common - 8);
    if (order != 0) {
      return order < 0;
    }
  }
  return a.length < b.length;
}

void EncodedKeys::Sort() {
  std::sort(entries_.begin(), entries_.end(),
            [this](const Entry &a, const Entry &b) { return Precedes(a, b); });
}

PyObject *EncodedKeys::NewList() const {
  Ref list(PyList_New(static_cast<Py_ssize_t>(entries_.size())));
  if (!list) {
    return nullptr;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    PyObject *key = PyBytes_FromStringAndSize(
        data(i), static_cast<Py_ssize_t>(length(i)));
    if (key == nullptr) {
      return nullptr;
    }
    // The list takes over the reference to key.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), key);
  }
  return list.release();
}

}  // namespace zarvo_module
