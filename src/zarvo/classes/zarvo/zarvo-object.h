#ifndef ZARVO_CLASSES_ZARVO_ZARVO_OBJECT_H
#define ZARVO_CLASSES_ZARVO_ZARVO_OBJECT_H

#include <cstdint>

#include "dictionary.h"
#include "zarvo.h"

#include "images/image-view.h"
#include "runtime/py-ref.h"
#include "runtime/unlocked-readers.h"

namespace zarvo_module {

struct ZarvoOperations;

// What len() counted last, kept until the structures are replaced.
struct KeyCountCache {
  // The generation the count belongs to.
  std::uint64_t generation;
  // What else the count depends on: the payload separator of the payload
  // classes, which a failed constructor can change without a rebuild; 0
  // for the other classes.
  int context;
  // -1 when nothing is cached.
  Py_ssize_t count;
};

// The instance layout of ZARVO. The classes derived from it extend this
// struct; their operation tables extend ZarvoOperations the same way.
struct ZarvoObject {
  PyObject_HEAD
  // The table of the nearest native class of the object's type.
  const ZarvoOperations *operations;
  zarvodic::Dictionary dct;
  zarvodic::Zarvo zarvo;
  // Counts the replacements of the object's core structures (dct, and the
  // guide of the completion classes) by construction and loading. A
  // suspended walk that saw another generation knows that its positions
  // belong to structures that are gone.
  std::uint64_t generation;
  // The memory dct (and the guide) point into when the object was loaded
  // by frombuffer or mmap; empty otherwise. Released only once the
  // structures point elsewhere (see ReleaseUnusedView).
  ImageView view;
  KeyCountCache key_count;
};

// Called by every operation that replaces or clears a core structure,
// before it does: a batch reading the structures without the interpreter
// lock finishes first.
inline void MarkChanged(ZarvoObject *self) {
  WaitForUnlockedReaders(self);
  ++self->generation;
}

inline ZarvoObject *AsZarvo(PyObject *object) {
  return reinterpret_cast<ZarvoObject *>(object);
}
inline PyObject *AsPyObject(ZarvoObject *object) {
  return reinterpret_cast<PyObject *>(object);
}

// A new reference to the object, what the loading methods return.
inline PyObject *ReturnSelf(ZarvoObject *self) {
  Py_INCREF(AsPyObject(self));
  return AsPyObject(self);
}

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_ZARVO_ZARVO_OBJECT_H
