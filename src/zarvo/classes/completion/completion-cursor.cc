#include "classes/completion/completion-cursor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "runtime/native-errors.h"
#include "runtime/type-checks.h"
#include "runtime/walk-watch.h"

namespace zarvo_module {
namespace {

// Byte order of the stored keys: unsigned bytes, a key before its
// extensions.
bool ComesAfter(const char *key, std::size_t length, const std::string &last) {
  const std::size_t common = std::min(length, last.size());
  const int order = std::memcmp(key, last.data(), common);
  return order > 0 || (order == 0 && length > last.size());
}

}  // namespace

CompletionCursor::CompletionCursor(PyObject *object, PyObject *prefix)
    : object_(Ref::Borrow(object)), prefix_(Ref::Borrow(prefix)),
      completer_(AsCompletion(object)->dct, AsCompletion(object)->guide),
      generation_(0), steps_to_signal_check_(WalkWatch::kSignalInterval),
      state_(NOT_STARTED) {}

bool CompletionCursor::Restart() {
  Py_ssize_t size;
  const char *prefix = Utf8OfStr(prefix_.get(), &size);
  if (prefix == nullptr) {
    return false;
  }
  generation_ = self()->generation;
  bool started = false;
  if (!RunNative([&] {
        started = StartBelowPrefix(self(), prefix, size, &completer_);
      })) {
    return false;
  }
  return started;
}

int CompletionCursor::Step() {
  bool found = false;
  if (!RunNative([&] { found = completer_.Next(); })) {
    return -1;
  }
  return found ? 1 : 0;
}

int CompletionCursor::Resume() {
  std::string last;
  if (!RunNative(
          [&] { last.assign(completer_.key(), completer_.length()); })) {
    return -1;
  }
  // Passing over the keys up to the last one may take long: the watch
  // keeps it interruptible, and a reload seen there only moves the walk
  // on to the newest contents.
  WalkWatch watch(self());
  for (;;) {
    if (!Restart()) {
      return PyErr_Occurred() ? -1 : 0;
    }
    int found;
    WalkCheck check = WalkCheck::GO_ON;
    while ((found = Step()) > 0) {
      if (ComesAfter(completer_.key(), completer_.length(), last)) {
        return found;
      }
      if ((check = watch.Step()) != WalkCheck::GO_ON) {
        break;
      }
    }
    if (check != WalkCheck::RESTART) {
      return check == WalkCheck::FAILED ? -1 : found;
    }
  }
}

int CompletionCursor::Next() {
  if (state_ == FINISHED) {
    return 0;
  }
  // A consumer drawing steps from native code (list(), a loop in C) never
  // returns to the interpreter's own checks: the walk runs the signal
  // handlers itself, before its step reads the contents they may reload.
  if (--steps_to_signal_check_ == 0) {
    steps_to_signal_check_ = WalkWatch::kSignalInterval;
    if (PyErr_CheckSignals() < 0) {
      state_ = FINISHED;
      return -1;
    }
  }
  int result = 0;
  switch (state_) {
    case FINISHED:
      return 0;
    case NOT_STARTED:
      result = Restart() ? Step() : (PyErr_Occurred() ? -1 : 0);
      break;
    case WALKING:
      result = generation_ == self()->generation ? Step() : Resume();
      break;
  }
  state_ = result > 0 ? WALKING : FINISHED;
  return result;
}

int CompletionCursor::Traverse(visitproc visit, void *arg) {
  Py_VISIT(object_.get());
  Py_VISIT(prefix_.get());
  return 0;
}

}  // namespace zarvo_module
