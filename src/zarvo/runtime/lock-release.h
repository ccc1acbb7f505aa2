#ifndef ZARVO_RUNTIME_LOCK_RELEASE_H
#define ZARVO_RUNTIME_LOCK_RELEASE_H

#include <exception>

#include "runtime/native-errors.h"
#include "runtime/py-ref.h"

namespace zarvo_module {

// Releases the interpreter lock for the life of the scope, so other threads
// run while this one waits on the file system. CheckSignals takes the lock
// back for a moment to run the signal handlers, so that Ctrl-C reaches a
// long read; what it raises stays pending once the lock is released again.
class LockRelease {
 public:
  LockRelease() : state_(PyEval_SaveThread()) {}
  ~LockRelease() { PyEval_RestoreThread(state_); }

  LockRelease(const LockRelease &) = delete;
  LockRelease &operator=(const LockRelease &) = delete;

  // False when a handler raised (the exception is then set).
  bool CheckSignals() {
    PyEval_RestoreThread(state_);
    const bool ok = PyErr_CheckSignals() == 0;
    state_ = PyEval_SaveThread();
    return ok;
  }

 private:
  PyThreadState *state_;
};

// Runs core code with the interpreter lock released. What it throws is
// raised as RunNative raises it, once the lock is held again.
template <typename Body>
bool RunNativeUnlocked(Body &&body) {
  std::exception_ptr thrown;
  {
    LockRelease unlocked;
    try {
      body();
    } catch (...) {
      thrown = std::current_exception();
    }
  }
  if (!thrown) {
    return true;
  }
  return RunNative([&thrown] { std::rethrow_exception(thrown); });
}

}  // namespace zarvo_module

#endif  // ZARVO_RUNTIME_LOCK_RELEASE_H
