#ifndef ZARVO_RUNTIME_PY_REF_H
#define ZARVO_RUNTIME_PY_REF_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace zarvo_module {

// Owns one strong reference; releases it when it goes out of scope.
class Ref {
 public:
  Ref() : object_(nullptr) {}
  // Takes over a new reference (which may be null).
  explicit Ref(PyObject *object) : object_(object) {}
  Ref(Ref &&other) noexcept : object_(other.object_) {
    other.object_ = nullptr;
  }
  Ref &operator=(Ref &&other) noexcept {
    if (this != &other) {
      reset(other.object_);
      other.object_ = nullptr;
    }
    return *this;
  }
  Ref(const Ref &) = delete;
  Ref &operator=(const Ref &) = delete;
  ~Ref() { Py_XDECREF(object_); }

  // Adds a reference to a borrowed object.
  static Ref Borrow(PyObject *object) {
    Py_XINCREF(object);
    return Ref(object);
  }

  PyObject *get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  PyObject *release() {
    PyObject *object = object_;
    object_ = nullptr;
    return object;
  }
  void reset(PyObject *object = nullptr) {
    PyObject *old = object_;
    object_ = object;
    Py_XDECREF(old);
  }

 private:
  PyObject *object_;
};

}  // namespace zarvo_module

#endif  // ZARVO_RUNTIME_PY_REF_H
