#ifndef ZARVO_CLASSES_PAYLOAD_PAYLOAD_ENTRIES_H
#define ZARVO_CLASSES_PAYLOAD_PAYLOAD_ENTRIES_H

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "classes/completion/completion-cursor.h"
#include "classes/payload/bytes-class.h"
#include "classes/payload/payload-decoding.h"
#include "runtime/generator.h"
#include "runtime/key-decoding.h"
#include "runtime/native-errors.h"

namespace zarvo_module {

// The walk over the (key, payload) entries of a payload class below a
// prefix, in the byte order of their raw keys. It is the walk over the
// stored raw keys, each split at its first separator byte; a raw key
// without one (only in an image built with another separator, or by
// another class) is no entry and is passed over.
//
// The walk reads the object's current separator, dictionary and guide at
// every step, and goes on after a reload as the key walk does.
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

  // The entry's key as a new str. The entries of one key come in a row,
  // so the str made for the previous entry is handed out again while the
  // key bytes stay the same.
  PyObject *Key() {
    if (!last_key_ || last_key_bytes_.size() != key_length_ ||
        std::memcmp(last_key_bytes_.data(), cursor_.key(), key_length_) !=
            0) {
      Ref key(
          DecodeKey(cursor_.key(), static_cast<Py_ssize_t>(key_length_)));
      if (!key || !RunNative([&] {
            last_key_bytes_.assign(cursor_.key(), key_length_);
          })) {
        return nullptr;
      }
      last_key_ = std::move(key);
    }
    return Ref::Borrow(last_key_.get()).release();
  }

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
  std::string last_key_bytes_;
  Ref last_key_;
};

// What the walks report for an entry is an Entry:
//   static PyObject *Make(PayloadCursor *cursor);
// a new reference, null with an error set.

// The entries below prefix (a str or None) as a list.
template <typename Entry>
PyObject *ListPayloadEntries(PyObject *object, PyObject *prefix) {
  Ref entries(PyList_New(0));
  if (!entries) {
    return nullptr;
  }
  PayloadCursor cursor(object, prefix);
  int found;
  while ((found = cursor.Next()) > 0) {
    Ref entry(Entry::Make(&cursor));
    if (!entry || PyList_Append(entries.get(), entry.get()) < 0) {
      return nullptr;
    }
  }
  return found < 0 ? nullptr : entries.release();
}

// The body of a generator yielding the entries one by one.
template <typename Entry>
class PayloadEntriesBody : public GeneratorBody {
 public:
  PayloadEntriesBody(PyObject *object, PyObject *prefix)
      : cursor_(object, prefix) {}

  PyObject *Next() override {
    return cursor_.Next() > 0 ? Entry::Make(&cursor_) : nullptr;
  }

  int Traverse(visitproc visit, void *arg) override {
    return cursor_.Traverse(visit, arg);
  }

 private:
  PayloadCursor cursor_;
};

template <typename Entry>
PyObject *NewPayloadEntriesGenerator(GeneratorKind *kind, PyObject *object,
                                     PyObject *prefix) {
  std::unique_ptr<GeneratorBody> body;
  if (!RunNative(
          [&] { body.reset(new PayloadEntriesBody<Entry>(object, prefix)); })) {
    return nullptr;
  }
  return NewGenerator(kind, std::move(body));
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
  static PyObject *Make(PayloadCursor *cursor) { return cursor->Key(); }
};

// (key, payload) pairs.
struct KeyPayloadEntry {
  static PyObject *Make(PayloadCursor *cursor) {
    Ref key(cursor->Key());
    if (!key) {
      return nullptr;
    }
    Ref payload(cursor->Payload());
    if (!payload) {
      return nullptr;
    }
    return PyTuple_Pack(2, key.get(), payload.get());
  }
};

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_PAYLOAD_PAYLOAD_ENTRIES_H
