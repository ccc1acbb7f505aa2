// ZARVO(keys, input_is_sorted=True) with keys a list or tuple: the items
// are read by index and their keys copied into a batch with the lock held,
// then the batch goes to the automaton builder with the lock released.
//
// Only items whose reading runs no Python code and cannot fail are copied:
// str keys (but lone surrogates), exact bytes, and exact 2-tuples or 2-lists
// of such a key and an exact int from 0 to 2^31 - 1. Any other item goes
// through InsertItem once the batch before it is in, so that it is read,
// and refused, exactly where the item-by-item loop reads it. A key the
// builder refuses raises before any later item is looked at.

#include <cstdint>
#include <cstring>
#include <vector>

#include "zarvo-builder.h"

#include "classes/zarvo/zarvo-class.h"
#include "classes/zarvo/zarvo-item-prefetch.h"
#include "runtime/lock-release.h"
#include "runtime/type-checks.h"

namespace zarvo_module {
namespace {

// Writes the UTF-8 form of the code points of one kind; false on a lone
// surrogate, which the interpreter's encoder refuses.
template <typename Char>
bool EncodeUtf8(const Char *chars, Py_ssize_t length, char **out) {
  unsigned char *p = reinterpret_cast<unsigned char *>(*out);
  for (Py_ssize_t i = 0; i < length; ++i) {
    const std::uint32_t c = chars[i];
    if (c < 0x80) {
      *p++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      *p++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      if (c >= 0xD800 && c <= 0xDFFF) {
        return false;
      }
      *p++ = static_cast<unsigned char>(0xE0 | (c >> 12));
      *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else {
      *p++ = static_cast<unsigned char>(0xF0 | (c >> 18));
      *p++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
  }
  *out = reinterpret_cast<char *>(p);
  return true;
}

// Keys copied from the items, with their values.
class SortedBatch {
 public:
  enum { MAX_KEYS = 1 << 16, MAX_BYTES = 4 << 20 };

  bool full() const {
    return keys_.size() >= MAX_KEYS || bytes_.size() >= MAX_BYTES;
  }

  // Copies the item's key and value when the item is of the forms above;
  // false leaves it, untouched, to InsertItem. Sets no error and runs no
  // Python code.
  bool Take(PyObject *item) {
    if (PyUnicode_Check(item) || PyBytes_CheckExact(item)) {
      return TakeKey(item, 0);
    }
    if (!(PyTuple_CheckExact(item) || PyList_CheckExact(item)) ||
        PySequence_Fast_GET_SIZE(item) != 2) {
      return false;
    }
    PyObject *const *pair = PySequence_Fast_ITEMS(item);
    if (!PyLong_CheckExact(pair[1])) {
      return false;
    }
    int overflow = 0;
    const long value = PyLong_AsLongAndOverflow(pair[1], &overflow);
    if (overflow != 0 || value < 0 || value > INT32_MAX) {
      return false;
    }
    if (!PyUnicode_Check(pair[0]) && !PyBytes_CheckExact(pair[0])) {
      return false;
    }
    return TakeKey(pair[0], static_cast<zarvodic::ValueType>(value));
  }

  // Puts the batch into the builder with the lock released; false with
  // the error of the first key refused set.
  bool InsertInto(zarvodic::ZarvoBuilder *builder) {
    std::size_t refused = keys_.size();
    std::size_t offset = 0;
    if (!RunNativeUnlocked([&] {
          for (std::size_t i = 0; i < keys_.size(); ++i) {
            const Key &key = keys_[i];
            if (!builder->Insert(bytes_.data() + offset,
                                 static_cast<zarvodic::SizeType>(key.length),
                                 key.value)) {
              refused = i;
              return;
            }
            offset += key.length;
          }
        })) {
      return false;
    }
    if (refused != keys_.size()) {
      return RaiseCantInsert(bytes_.data() + offset,
                             static_cast<Py_ssize_t>(keys_[refused].length),
                             keys_[refused].value);
    }
    bytes_.clear();
    keys_.clear();
    return true;
  }

  bool empty() const { return keys_.empty(); }

 private:
  struct Key {
    std::size_t length;
    zarvodic::ValueType value;
  };

  bool TakeKey(PyObject *key, zarvodic::ValueType value) {
    const std::size_t start = bytes_.size();
    if (PyBytes_CheckExact(key)) {
      Append(PyBytes_AS_STRING(key), PyBytes_GET_SIZE(key));
    } else if (IsCompactAscii(key)) {
      Append(static_cast<const char *>(PyUnicode_DATA(key)),
             PyUnicode_GET_LENGTH(key));
    } else if (!AppendUtf8(key)) {
      bytes_.resize(start);
      return false;
    }
    keys_.push_back({bytes_.size() - start, value});
    return true;
  }

  void Append(const char *data, Py_ssize_t size) {
    bytes_.insert(bytes_.end(), data, data + size);
  }

  bool AppendUtf8(PyObject *str) {
#if PY_VERSION_HEX < 0x030C0000
    if (!PyUnicode_IS_READY(str)) {
      return false;
    }
#endif
    const Py_ssize_t length = PyUnicode_GET_LENGTH(str);
    const int kind = PyUnicode_KIND(str);
    const std::size_t start = bytes_.size();
    // Two bytes at most for a character of the one-byte kind, three for
    // the two-byte kind (surrogates refused), four for the rest.
    const std::size_t most = static_cast<std::size_t>(length) *
                             (kind == PyUnicode_1BYTE_KIND   ? 2
                              : kind == PyUnicode_2BYTE_KIND ? 3
                                                             : 4);
    bytes_.resize(start + most);
    char *out = bytes_.data() + start;
    const void *data = PyUnicode_DATA(str);
    const bool encoded =
        kind == PyUnicode_1BYTE_KIND
            ? EncodeUtf8(static_cast<const Py_UCS1 *>(data), length, &out)
        : kind == PyUnicode_2BYTE_KIND
            ? EncodeUtf8(static_cast<const Py_UCS2 *>(data), length, &out)
            : EncodeUtf8(static_cast<const Py_UCS4 *>(data), length, &out);
    bytes_.resize(encoded ? static_cast<std::size_t>(out - bytes_.data())
                          : start);
    return encoded;
  }

  std::vector<char> bytes_;
  std::vector<Key> keys_;
};

}  // namespace

bool InsertSortedSequence(PyObject *sequence,
                          zarvodic::ZarvoBuilder *builder) {
  if (PyList_CheckExact(sequence)) {
    builder->set_expected_bytes(ListKeyBytes(sequence));
  }
  SortedBatch batch;
  // A list may change while the lock is released, so its size and items
  // are read anew after every batch, as its iterator reads them.
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(sequence);) {
    PyObject *const *items = PySequence_Fast_ITEMS(sequence);
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence);
    bool left = false;
    while (i < size && !batch.full()) {
      PrefetchItem(items, i, size);
      if (!batch.Take(items[i])) {
        left = true;
        break;
      }
      ++i;
    }
    if (!batch.empty() && !batch.InsertInto(builder)) {
      return false;
    }
    // The item the batch left, as the list holds it now: it may have
    // changed while the batch went in.
    if (left && i < PySequence_Fast_GET_SIZE(sequence)) {
      Ref item = Ref::Borrow(PySequence_Fast_GET_ITEM(sequence, i));
      if (!InsertItem(item.get(), builder)) {
        return false;
      }
      ++i;
    }
  }
  return true;
}

}  // namespace zarvo_module
