/*
 * Splits an item into two references, indexing exact tuples and lists directly and iterating over
 * the rest; the outputs are assigned only once the count is known to be two.
 */
#include "unpacking.h"

#include <utility>

namespace zarvo_module {
namespace {

void RaiseTooMany() {
  PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)",
               static_cast<Py_ssize_t>(2));
}

void RaiseTooFew(Py_ssize_t count) {
  PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack",
               count, count == 1 ? "" : "s");
}

}  // namespace

bool UnpackPair(PyObject *item, Ref *first, Ref *second) {
  // Subclasses take the iterator path, since they may override __iter__.
  if (PyTuple_CheckExact(item) || PyList_CheckExact(item)) {
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(item);
    if (size != 2) {
      if (size > 2) {
        RaiseTooMany();
      } else {
        RaiseTooFew(size);
      }
      return false;
    }
    PyObject **items = PySequence_Fast_ITEMS(item);
    *first = Ref::Borrow(items[0]);
    *second = Ref::Borrow(items[1]);
    return true;
  }

  Ref iterator(PyObject_GetIter(item));
  if (!iterator) {
    return false;
  }
  Ref values[2];
  for (Py_ssize_t i = 0; i < 2; ++i) {
    values[i] = Ref(PyIter_Next(iterator.get()));
    if (!values[i]) {
      // Null without an exception means exhaustion: a one-value iterator stops at i = 1, giving
      // "need more than 1 value".
      if (!PyErr_Occurred()) {
        RaiseTooFew(i);
      }
      return false;
    }
  }
  // Only a third fetch can tell two values from more.
  Ref extra(PyIter_Next(iterator.get()));
  if (extra) {
    RaiseTooMany();
    return false;
  }
  if (PyErr_Occurred()) {
    return false;
  }
  *first = std::move(values[0]);
  *second = std::move(values[1]);
  return true;
}

}  // namespace zarvo_module
