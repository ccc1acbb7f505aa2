#ifndef ZARVO_CLASSES_PAYLOAD_PAYLOAD_ENTRIES_H
#define ZARVO_CLASSES_PAYLOAD_PAYLOAD_ENTRIES_H

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "classes/completion/completion-cursor.h"
#include "classes/completion/completion-walks.h"
#include "classes/payload/bytes-class.h"
#include "classes/payload/payload-decoding.h"
#include "runtime/cursor-generator.h"
#include "runtime/entry-arena.h"
#include "runtime/generator.h"
#include "runtime/key-decoding.h"
#include "runtime/native-errors.h"

namespace zarvo_module {

// The str of an entry's key. The entries of one key come in a row, so the
// str made for the previous entry is handed out again while the key bytes
// stay the same.
class KeyCache {
 public:
  // A new reference, null with an error set.
  PyObject *Get(const char *key, std::size_t length) {
    if (!last_key_ || last_key_bytes_.size() != length ||
        std::memcmp(last_key_bytes_.data(), key, length) != 0) {
      Ref text(DecodeKey(key, static_cast<Py_ssize_t>(length)));
      if (!text || !RunNative([&] { last_key_bytes_.assign(key, length); })) {
        return nullptr;
      }
      last_key_ = std::move(text);
    }
    return Ref::Borrow(last_key_.get()).release();
  }

 private:
  std::string last_key_bytes_;
  Ref last_key_;
};

// The walk over the (key, payload) entries of a payload class below a
// prefix, in the byte order of their raw keys. It is the walk over the
// stored raw keys, each split at its first separator byte; a raw key
// without one (only in an image built with another separator, or by
// another class) is no entry and is passed over.
//
// The walk of the generators: it reads the object's current separator,
// dictionary and guide at every step, and goes on after a reload as the
// key walk does.
class PayloadCursor {
 public:
  PayloadCursor(PyObject *object, PyObject *prefix)
      : cursor_(object, prefix), object_(object), key_length_(0) {}

  // 1 with the next entry, 0 at the end, -1 with an error set.
  int Next() {
    for (;;) {
      const int found = cursor_.Next();
      if (found <= 0) {
        return found;
      }
      const void *separator =
          std::memchr(cursor_.key(), AsBytes(object_)->c_payload_separator,
                      cursor_.length());
      if (separator != nullptr) {
        key_length_ = static_cast<std::size_t>(
            static_cast<const char *>(separator) - cursor_.key());
        return 1;
      }
    }
  }

  PyObject *object() const { return object_; }

  // The entry's key as a new str.
  PyObject *Key() { return keys_.Get(cursor_.key(), key_length_); }

  // The entry's payload, decoded from the text after the separator.
  PyObject *Payload() const {
    return DecodePayload(cursor_.key() + key_length_ + 1,
                         cursor_.length() - key_length_ - 1);
  }

  int Traverse(visitproc visit, void *arg) {
    return cursor_.Traverse(visit, arg);
  }

 private:
  CompletionCursor cursor_;
  PyObject *object_;  // held by cursor_
  std::size_t key_length_;
  KeyCache keys_;
};

// The entries of a list method, gathered from one set of contents before
// any of them is made (see ListPayloadEntries); read one by one like the
// generators' cursor. Each arena entry is a raw key, tagged with the length
// of its key part, or the key part alone when no payload is wanted.
class PayloadSnapshot {
 public:
  PayloadSnapshot(PyObject *object, const EntryArena &arena)
      : object_(object), reader_(arena) {}

  bool Next() { return reader_.Next(); }

  PyObject *object() const { return object_; }

  PyObject *Key() { return keys_.Get(reader_.data(), reader_.tag()); }

  PyObject *Payload() const {
    return DecodePayload(reader_.data() + reader_.tag() + 1,
                         reader_.length() - reader_.tag() - 1);
  }

 private:
  PyObject *object_;
  EntryArena::Reader reader_;
  KeyCache keys_;
};

// What the walks report for an entry is an Entry:
//   static constexpr bool kWithPayload;  // whether it reads the payload
//   template <typename Source> static PyObject *Make(Source *source);
// a new reference made from the current entry of a PayloadCursor or a
// PayloadSnapshot; null with an error set.

// The entries below prefix (a str or None) as a list. The raw keys are
// gathered first, split at the separator read then, and the entries made
// afterwards: Python code that making them runs (a finalizer, the struct
// of a record) cannot mix two contents in one list.
template <typename Entry>
PyObject *ListPayloadEntries(PyObject *object, PyObject *prefix) {
  Py_ssize_t size;
  const char *data = Utf8OfStr(prefix, &size);
  if (data == nullptr) {
    return nullptr;
  }
  BytesObject *self = AsBytes(object);
  EntryArena arena;
  auto keep = [self](EntryArena *entries,
                     const zarvodic::Completer &completer) {
    const char *key = completer.key();
    const std::size_t length = completer.length();
    const void *separator =
        std::memchr(key, self->c_payload_separator, length);
    if (separator == nullptr) {
      return;
    }
    const std::size_t key_length =
        static_cast<std::size_t>(static_cast<const char *>(separator) - key);
    entries->Add(key, Entry::kWithPayload ? length : key_length,
                 static_cast<std::uint32_t>(key_length));
  };
  if (!GatherBelowPrefix(self, data, size, &arena, keep)) {
    return nullptr;
  }
  Ref entries(PyList_New(static_cast<Py_ssize_t>(arena.size())));
  if (!entries) {
    return nullptr;
  }
  PayloadSnapshot snapshot(object, arena);
  for (Py_ssize_t i = 0; snapshot.Next(); ++i) {
    PyObject *entry = Entry::Make(&snapshot);
    if (entry == nullptr) {
      return nullptr;
    }
    PyList_SET_ITEM(entries.get(), i, entry);
  }
  return entries.release();
}

// A new generator yielding the entries one by one.
template <typename Entry>
PyObject *NewPayloadEntriesGenerator(GeneratorKind *kind, PyObject *object,
                                     PyObject *prefix) {
  return NewGeneratorOf<CursorBody<PayloadCursor, Entry>>(kind, object,
                                                          prefix);
}

// The prefix methods' bodies: the prefix argument bound under the method's
// name, then the list operation (called with dispatch disabled) or a new
// generator, whose kind names the method.
inline PyObject *CallWithPrefix(const char *name,
                                PyObject *(*list)(ZarvoObject *, PyObject *,
                                                  bool),
                                PyObject *self, PyObject *const *args,
                                Py_ssize_t num_positional, PyObject *kwnames) {
  PyObject *prefix = BindPrefixArgument(name, args, num_positional, kwnames);
  return prefix != nullptr ? list(AsZarvo(self), prefix, false) : nullptr;
}

template <typename Entry>
PyObject *IterateWithPrefix(GeneratorKind *kind, PyObject *self,
                            PyObject *const *args, Py_ssize_t num_positional,
                            PyObject *kwnames) {
  PyObject *prefix =
      BindPrefixArgument(kind->name, args, num_positional, kwnames);
  return prefix != nullptr
             ? NewPayloadEntriesGenerator<Entry>(kind, self, prefix)
             : nullptr;
}

// The key of every entry.
struct KeyEntry {
  static constexpr bool kWithPayload = false;
  template <typename Source>
  static PyObject *Make(Source *source) {
    return source->Key();
  }
};

// (key, payload) pairs.
struct KeyPayloadEntry {
  static constexpr bool kWithPayload = true;
  template <typename Source>
  static PyObject *Make(Source *source) {
    Ref key(source->Key());
    if (!key) {
      return nullptr;
    }
    Ref payload(source->Payload());
    if (!payload) {
      return nullptr;
    }
    return PyTuple_Pack(2, key.get(), payload.get());
  }
};

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_PAYLOAD_PAYLOAD_ENTRIES_H
