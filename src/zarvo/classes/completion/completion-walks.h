#ifndef ZARVO_CLASSES_COMPLETION_COMPLETION_WALKS_H
#define ZARVO_CLASSES_COMPLETION_COMPLETION_WALKS_H

#include <memory>
#include <optional>
#include <utility>

#include "classes/completion/completion-class.h"
#include "classes/completion/completion-cursor.h"
#include "runtime/generator.h"
#include "runtime/key-decoding.h"
#include "runtime/native-errors.h"
#include "runtime/type-checks.h"

namespace zarvo_module {

// The walks over the stored keys below a prefix that the list methods and
// the generators of the completion classes share. What each reports for a
// key is an Item:
//   static PyObject *Make(const char *key, Py_ssize_t length,
//                         zarvodic::ValueType value);
// a new reference built from the key's bytes (in the completer's buffer)
// and its stored value; null with an error set.

// The stored key, decoded straight from the buffer.
struct KeyItem {
  static PyObject *Make(const char *key, Py_ssize_t length,
                        zarvodic::ValueType) {
    return DecodeKey(key, length);
  }
};

// A list of one Item per stored key below prefix (a str or None), in byte
// order. Nothing is allocated per key but the items and the list's growth.
template <typename Item>
PyObject *ListBelowPrefix(CompletionObject *self, PyObject *prefix) {
  Py_ssize_t size;
  const char *data = Utf8OfStr(prefix, &size);
  if (data == nullptr) {
    return nullptr;
  }
  Ref items(PyList_New(0));
  if (!items) {
    return nullptr;
  }
  std::optional<zarvodic::Completer> completer;
  bool walking = false;
  if (!RunNative([&] {
        completer.emplace(self->dct, self->guide);
        walking = StartBelowPrefix(self, data, size, &*completer);
      })) {
    return nullptr;
  }
  while (walking) {
    if (!RunNative([&] { walking = completer->Next(); })) {
      return nullptr;
    }
    if (!walking) {
      break;
    }
    Ref item(Item::Make(completer->key(),
                        static_cast<Py_ssize_t>(completer->length()),
                        completer->value()));
    if (!item || PyList_Append(items.get(), item.get()) < 0) {
      return nullptr;
    }
  }
  return items.release();
}

// The body of a generator yielding one Item per stored key below a prefix.
template <typename Item>
class CursorBody : public GeneratorBody {
 public:
  CursorBody(PyObject *object, PyObject *prefix) : cursor_(object, prefix) {}

  PyObject *Next() override {
    if (cursor_.Next() <= 0) {
      return nullptr;
    }
    return Item::Make(cursor_.key(), static_cast<Py_ssize_t>(cursor_.length()),
                      cursor_.value());
  }

  int Traverse(visitproc visit, void *arg) override {
    return cursor_.Traverse(visit, arg);
  }

 private:
  CompletionCursor cursor_;
};

// A new generator over the Items below prefix (checked by the caller);
// null with an error set.
template <typename Item>
PyObject *NewCursorGenerator(GeneratorKind *kind, PyObject *object,
                             PyObject *prefix) {
  std::unique_ptr<GeneratorBody> body;
  if (!RunNative([&] { body.reset(new CursorBody<Item>(object, prefix)); })) {
    return nullptr;
  }
  return NewGenerator(kind, std::move(body));
}

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_COMPLETION_COMPLETION_WALKS_H
