#ifndef ZARVO_RUNTIME_WALK_WATCH_H
#define ZARVO_RUNTIME_WALK_WATCH_H

#include <cstdint>

#include "classes/zarvo/zarvo-object.h"

namespace zarvo_module {

// What a walk is to do after one of its steps.
enum class WalkCheck {
  GO_ON,
  // The object was reloaded: the walk's positions belong to structures
  // that are gone, and it must begin anew in the new ones.
  RESTART,
  // An exception is set: a signal handler raised (KeyboardInterrupt), or
  // the walk was restarted too often.
  FAILED,
};

// Keeps a long native walk over an object's structures interruptible and
// on one set of contents. Every kSignalInterval steps it runs the
// interpreter's signal handlers, so that Ctrl-C ends the walk; a handler
// (or a thread it lets run) may reload the object, which the walk learns
// from the generation counter. A walk that runs Python code of its own
// asks AfterPythonCode() the same.
//
// A walk disturbed kMaxRestarts times gives up with RuntimeError: each
// restart walks everything again, so reloads arriving faster than one
// walk takes would otherwise keep it from ever finishing.
class WalkWatch {
 public:
  static constexpr std::uint32_t kSignalInterval = 4096;
  static constexpr int kMaxRestarts = 8;

  explicit WalkWatch(const ZarvoObject *self)
      : self_(self), generation_(self->generation),
        countdown_(kSignalInterval), restarts_(0) {}

  WalkWatch(const WalkWatch &) = delete;
  WalkWatch &operator=(const WalkWatch &) = delete;

  // One step of the walk.
  WalkCheck Step() {
    if (--countdown_ != 0) {
      return WalkCheck::GO_ON;
    }
    return CheckSignals();
  }

  // After Python code that the walk ran itself.
  WalkCheck AfterPythonCode();

 private:
  const ZarvoObject *self_;
  std::uint64_t generation_;
  std::uint32_t countdown_;
  int restarts_;

  WalkCheck CheckSignals();
};

}  // namespace zarvo_module

#endif  // ZARVO_RUNTIME_WALK_WATCH_H
