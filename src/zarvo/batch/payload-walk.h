#ifndef ZARVO_BATCH_PAYLOAD_WALK_H
#define ZARVO_BATCH_PAYLOAD_WALK_H

// The payloads of an Arrow column's keys, decoded natively with the lock
// released: what get_many of the payload classes builds its columns from.

#include <cstdint>
#include <vector>

#include "completer.h"

#include "batch/batch-loops.h"
#include "classes/payload/bytes-class.h"
#include "classes/payload/payload-decoding.h"

namespace zarvo_module {
namespace batch {

// Keys and payloads walked in one release of the lock. A key may have
// any number of payloads (a damaged image, endless ones), so a release
// can end inside a key's payloads and the next one goes on from there.
constexpr std::size_t kPayloadSteps = std::size_t{1} << 16;

// Walks the payloads of every key of the column, in the order get lists
// them, telling sink, which has
//   bool Restart()                      the batch begins (again), lock
//                                       held; false with an error set;
//   bool Payload(const char *data, std::size_t size)
//                                       one decoded payload of the key,
//                                       native; false stops the walk;
//   void End(std::int64_t i, bool found)
//                                       key i is done, found when it had a
//                                       payload (a null key has none),
//                                       native;
//   void RaiseStop()                    sets the error of a stopped walk,
//                                       lock held.
// The sink's native calls may throw std::bad_alloc. False with an error
// set.
template <typename Sink>
bool WalkColumnPayloads(ZarvoObject *self, const StringColumn &column,
                        Sink &sink) {
  const BytesOperations &operations = BytesOperationsOf(self);
  zarvodic::Completer completer(self->dct, AsBytes(self)->guide);
  std::vector<char> decoded;
  WalkWatch watch(self);
  std::int64_t next = 0;
  bool inside = false;
  bool found = false;
  if (!sink.Restart()) {
    return false;
  }
  for (;;) {
    bool stopped = false;
    if (!RunUnlocked(self, [&] {
          for (std::size_t steps = 0; steps < kPayloadSteps; ++steps) {
            if (!inside) {
              if (next == column.size()) {
                return;
              }
              const char *data;
              std::size_t length;
              zarvodic::BaseType index;
              if (!column.Key(next, &data, &length) ||
                  !operations.follow_key(
                      self,
                      ByteKey::FromBuffer(data,
                                          static_cast<Py_ssize_t>(length)),
                      &index)) {
                sink.End(next++, false);
                continue;
              }
              completer.Start(index, "", 0);
              inside = true;
              found = false;
            }
            if (!completer.Next()) {
              sink.End(next++, found);
              inside = false;
              continue;
            }
            const std::size_t size =
                DecodedPayloadLength(completer.key(), completer.length());
            decoded.resize(size + 1);
            DecodePayloadInto(completer.key(), completer.length(),
                              decoded.data());
            found = true;
            if (!sink.Payload(decoded.data(), size)) {
              stopped = true;
              return;
            }
          }
        })) {
      return false;
    }
    if (stopped) {
      sink.RaiseStop();
      return false;
    }
    const WalkCheck check = BetweenBlocks(&watch);
    if (check == WalkCheck::FAILED) {
      return false;
    }
    if (check == WalkCheck::RESTART) {
      next = 0;
      inside = false;
      if (!sink.Restart()) {
        return false;
      }
    } else if (!inside && next == column.size()) {
      return true;
    }
  }
}

}  // namespace batch
}  // namespace zarvo_module

#endif  // ZARVO_BATCH_PAYLOAD_WALK_H
