#include "runtime/unlocked-readers.h"

#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace zarvo_module {
namespace {

// Allocated once and never freed: readers may still be registered while
// the interpreter shuts down.
struct Registry {
  std::mutex mutex;
  std::condition_variable released;
  std::unordered_map<const ZarvoObject *, int> readers;
};

Registry &TheRegistry() {
  static Registry *registry = new Registry;
  return *registry;
}

bool IsRead(Registry &registry, const ZarvoObject *self) {
  return registry.readers.find(self) != registry.readers.end();
}

}  // namespace

UnlockedRead::UnlockedRead(const ZarvoObject *self) : self_(self) {
  Registry &registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  ++registry.readers[self];
}

UnlockedRead::~UnlockedRead() {
  Registry &registry = TheRegistry();
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.readers.find(self_);
    if (--found->second == 0) {
      registry.readers.erase(found);
    }
  }
  registry.released.notify_all();
}

void WaitForUnlockedReaders(const ZarvoObject *self) {
  Registry &registry = TheRegistry();
  // Readers register with the lock held, so once the lock is back no new
  // one can have come in unseen; the one that left may have come back
  // before the lock was, so look again.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(registry.mutex);
      if (!IsRead(registry, self)) {
        return;
      }
    }
    // The registry's mutex is let go before the lock is taken back: a
    // reader takes the mutex while it holds the lock.
    Py_BEGIN_ALLOW_THREADS;
    {
      std::unique_lock<std::mutex> lock(registry.mutex);
      registry.released.wait(lock, [&] { return !IsRead(registry, self); });
    }
    Py_END_ALLOW_THREADS;
  }
}

}  // namespace zarvo_module
