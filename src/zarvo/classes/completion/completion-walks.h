#ifndef ZARVO_CLASSES_COMPLETION_COMPLETION_WALKS_H
#define ZARVO_CLASSES_COMPLETION_COMPLETION_WALKS_H

#include <cstdint>

#include "classes/completion/completion-class.h"
#include "classes/completion/completion-cursor.h"
#include "runtime/cursor-generator.h"
#include "runtime/entry-arena.h"
#include "runtime/generator.h"
#include "runtime/key-decoding.h"
#include "runtime/native-errors.h"
#include "runtime/type-checks.h"
#include "runtime/walk-watch.h"

namespace zarvo_module {

// The walks over the stored keys below a prefix that the list methods and
// the generators of the completion classes share. What each reports for a
// key is an Item:
//   static constexpr bool kWithValue;  // whether Make reads the value
//   static PyObject *Make(const char *key, Py_ssize_t length,
//                         zarvodic::ValueType value);
// a new reference built from the key's bytes and its stored value; null
// with an error set.

// The stored key, decoded straight from the buffer.
struct KeyItem {
  static constexpr bool kWithValue = false;
  static PyObject *Make(const char *key, Py_ssize_t length,
                        zarvodic::ValueType) {
    return DecodeKey(key, length);
  }
};

// Gathers the stored keys below a byte prefix (followed up to its first
// zero byte) into arena, in byte order: keep(arena, completer) adds what
// it wants of the completer's current key. Only the watch's checkpoints run
// Python code; when one reloaded the object, the arena is emptied and the walk
// begins anew in the new contents, so what is gathered comes from one set
// of contents. False with an error set.
template <typename Keep>
bool GatherBelowPrefix(CompletionObject *self, const char *prefix,
                       Py_ssize_t size, EntryArena *arena, Keep keep) {
  WalkWatch watch(self);
  for (;;) {
    WalkCheck check = WalkCheck::GO_ON;
    if (!RunNative([&] {
          arena->Clear();
          zarvodic::Completer completer(self->dct, self->guide);
          if (!StartBelowPrefix(self, prefix, size, &completer)) {
            return;
          }
          while (completer.Next()) {
            keep(arena, completer);
            if ((check = watch.Step()) != WalkCheck::GO_ON) {
              return;
            }
          }
        })) {
      return false;
    }
    if (check != WalkCheck::RESTART) {
      return check == WalkCheck::GO_ON;
    }
  }
}

// Keeps every key whole, with its value as the tag when it is wanted.
template <bool kWithValue>
struct KeepKey {
  void operator()(EntryArena *arena,
                  const zarvodic::Completer &completer) const {
    arena->Add(completer.key(), completer.length(),
               kWithValue ? static_cast<std::uint32_t>(completer.value()) : 0);
  }
};

// A list of one Item per stored key below prefix (a str or None), in byte
// order. The keys are gathered first and the items made afterwards, so
// Python code that the items' allocation runs (a finalizer reloading the
// object) cannot mix two contents in one list.
template <typename Item>
PyObject *ListBelowPrefix(CompletionObject *self, PyObject *prefix) {
  Py_ssize_t size;
  const char *data = Utf8OfStr(prefix, &size);
  if (data == nullptr) {
    return nullptr;
  }
  EntryArena arena;
  if (!GatherBelowPrefix(self, data, size, &arena,
                         KeepKey<Item::kWithValue>())) {
    return nullptr;
  }
  Ref items(PyList_New(static_cast<Py_ssize_t>(arena.size())));
  if (!items) {
    return nullptr;
  }
  EntryArena::Reader reader(arena);
  for (Py_ssize_t i = 0; reader.Next(); ++i) {
    PyObject *item =
        Item::Make(reader.data(), static_cast<Py_ssize_t>(reader.length()),
                   static_cast<zarvodic::ValueType>(reader.tag()));
    if (item == nullptr) {
      return nullptr;
    }
    PyList_SET_ITEM(items.get(), i, item);
  }
  return items.release();
}

// The Item of a cursor's current key, for the generators.
template <typename Item>
struct CursorItem {
  static PyObject *Make(CompletionCursor *cursor) {
    return Item::Make(cursor->key(), static_cast<Py_ssize_t>(cursor->length()),
                      cursor->value());
  }
};

// A new generator yielding one Item per stored key below prefix (checked by
// the caller); null with an error set.
template <typename Item>
PyObject *NewCursorGenerator(GeneratorKind *kind, PyObject *object,
                             PyObject *prefix) {
  return NewGeneratorOf<CursorBody<CompletionCursor, CursorItem<Item>>>(
      kind, object, prefix);
}

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_COMPLETION_COMPLETION_WALKS_H
