/*
 * Compares the object's generation with the one last seen, telling a walk whether its positions
 * still hold.
 */
#include "runtime/walk-watch.h"

namespace zarvo_module {

WalkCheck WalkWatch::AfterPythonCode() {
  if (self_->generation == generation_) {
    return WalkCheck::GO_ON;
  }
  // Eight changes each allow a restart; the ninth makes restarts_ 9 and fails.
  if (++restarts_ > kMaxRestarts) {
    PyErr_Format(PyExc_RuntimeError,
                 "object reloaded during the walk %d times; gave up",
                 restarts_);
    return WalkCheck::FAILED;
  }
  generation_ = self_->generation;
  return WalkCheck::RESTART;
}

WalkCheck WalkWatch::CheckSignals() {
  countdown_ = kSignalInterval;
  if (PyErr_CheckSignals() < 0) {
    return WalkCheck::FAILED;
  }
  return AfterPythonCode();
}

}  // namespace zarvo_module
