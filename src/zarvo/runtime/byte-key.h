#ifndef ZARVO_RUNTIME_BYTE_KEY_H
#define ZARVO_RUNTIME_BYTE_KEY_H

#include "runtime/py-ref.h"

namespace zarvo_module {

// A UTF-8 byte string handed between operations without copying: the
// buffer of a bytes object, or the cached UTF-8 form of a str. A bytes
// object is made only when a Python override has to receive the key.
// It can also stand for None, which operations reject where they read it.
class ByteKey {
 public:
  // A bytes object (exactly bytes) or None, borrowed.
  static ByteKey FromBytesOrNone(PyObject *object) {
    if (object == Py_None) {
      return ByteKey(nullptr, 0, Py_None);
    }
    return ByteKey(PyBytes_AS_STRING(object), PyBytes_GET_SIZE(object),
                   object);
  }
  // Bytes that live at least as long as the key; no object yet.
  static ByteKey FromBuffer(const char *data, Py_ssize_t size) {
    return ByteKey(data, size, nullptr);
  }

  bool is_none() const { return object_ == Py_None; }
  const char *data() const { return data_; }
  Py_ssize_t size() const { return size_; }

  // A new reference to the key as a Python object (bytes or None).
  PyObject *NewObject() const {
    if (object_ != nullptr) {
      Py_INCREF(object_);
      return object_;
    }
    return PyBytes_FromStringAndSize(data_, size_);
  }

 private:
  ByteKey(const char *data, Py_ssize_t size, PyObject *object)
      : data_(data), size_(size), object_(object) {}

  const char *data_;
  Py_ssize_t size_;
  PyObject *object_;
};

}  // namespace zarvo_module

#endif  // ZARVO_RUNTIME_BYTE_KEY_H
