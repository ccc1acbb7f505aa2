// len() and iter() of the payload classes: the (key, payload) entries,
// as items() lists them, and a generator over their keys, the one
// iterkeys() gives.

#include "classes/payload/bytes-class.h"
#include "classes/payload/payload-entries.h"
#include "runtime/module-state.h"

namespace zarvo_module {
namespace {

GeneratorKind iter_kind = {"__iter__", "BytesZARVO.__iter__", nullptr};

// The raw keys that hold the separator, which every entry does: counted
// over the same walk as the keys, with the separator as it is now.
CountOutcome CountEntries(ZarvoObject *self, int separator,
                          CountSignals *signals, std::uint64_t *count) {
  Tally tally;
  const CountOutcome outcome =
      CountListedKeys(AsCompletion(self), separator, signals, &tally);
  *count = tally.entries;
  return outcome;
}

}  // namespace

Py_ssize_t BytesLength(PyObject *self) {
  const int separator =
      static_cast<unsigned char>(AsBytes(self)->c_payload_separator);
  return CachedKeyCount(AsZarvo(self), separator, CountEntries);
}

PyObject *BytesIter(PyObject *self) {
  return NewPayloadEntriesGenerator<KeyEntry>(&iter_kind, self,
                                              names.empty_str);
}

}  // namespace zarvo_module
