#ifndef ZARVO_CLASSES_ZARVO_ZARVO_ITEM_PREFETCH_H
#define ZARVO_CLASSES_ZARVO_ZARVO_ITEM_PREFETCH_H

#include <Python.h>

namespace zarvo_module {

// How far ahead of the item being read a construction fetches the items of
// a list or tuple: each is an object of its own, met once, so that without
// this every read is a cache miss.
constexpr Py_ssize_t ITEM_PREFETCH_DISTANCE = 8;

// Starts loading the object ITEM_PREFETCH_DISTANCE after items[i]: its
// header and the line after, where a short key's characters lie. A hint
// only: a stale or changed item costs nothing but the load.
inline void PrefetchItem(PyObject *const *items, Py_ssize_t i,
                         Py_ssize_t size) {
#if defined(__GNUC__)
  if (i + ITEM_PREFETCH_DISTANCE < size) {
    const char *object =
        reinterpret_cast<const char *>(items[i + ITEM_PREFETCH_DISTANCE]);
    __builtin_prefetch(object);
    __builtin_prefetch(object + 64);
  }
#else
  (void)items;
  (void)i;
  (void)size;
#endif
}

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_ZARVO_ZARVO_ITEM_PREFETCH_H
