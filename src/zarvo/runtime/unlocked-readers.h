#ifndef ZARVO_RUNTIME_UNLOCKED_READERS_H
#define ZARVO_RUNTIME_UNLOCKED_READERS_H

#include "runtime/py-ref.h"

namespace zarvo_module {

struct ZarvoObject;

// Objects whose structures a thread reads with the interpreter lock
// released. Replacing such an object's structures (every path that does
// calls MarkChanged first) waits, with the lock released, until the
// readers are done, so that no read meets freed units.
//
// A reader registers with the lock held, right before releasing it, and
// unregisters right after taking it back: code it runs with the lock held
// (signal handlers) may reload the object without waiting for itself.
class UnlockedRead {
 public:
  explicit UnlockedRead(const ZarvoObject *self);
  ~UnlockedRead();

  UnlockedRead(const UnlockedRead &) = delete;
  UnlockedRead &operator=(const UnlockedRead &) = delete;

 private:
  const ZarvoObject *self_;
};

// Returns once no thread reads self without the lock. Called with the
// lock held, which it releases while it waits.
void WaitForUnlockedReaders(const ZarvoObject *self);

}  // namespace zarvo_module

#endif  // ZARVO_RUNTIME_UNLOCKED_READERS_H
