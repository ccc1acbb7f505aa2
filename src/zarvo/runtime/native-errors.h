#ifndef ZARVO_RUNTIME_NATIVE_ERRORS_H
#define ZARVO_RUNTIME_NATIVE_ERRORS_H

#include <exception>
#include <new>
#include <stdexcept>

#include "runtime/py-ref.h"

namespace zarvo_module {

// Runs core code that may throw (the core reports only allocation failures
// by exception) and turns what it throws into a Python exception. Returns
// false when an exception was raised.
template <typename Body>
bool RunNative(Body &&body) {
  try {
    body();
    return true;
  } catch (const std::bad_alloc &) {
    PyErr_NoMemory();
  } catch (const std::length_error &) {
    PyErr_NoMemory();
  } catch (const std::exception &error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return false;
}

}  // namespace zarvo_module

#endif  // ZARVO_RUNTIME_NATIVE_ERRORS_H
