// len() of ZARVO and IntZARVO, which have no guide to list a node's
// children: the keys are counted over the double array itself.

#include <vector>

#include "classes/zarvo/zarvo-class.h"
#include "classes/zarvo/zarvo-key-count.h"
#include "dictionary-children.h"
#include "runtime/module-state.h"
#include "runtime/native-errors.h"

namespace zarvo_module {
namespace {

using zarvodic::BaseType;
using zarvodic::NextChild;

struct Frame {
  BaseType index;
  unsigned next_label;
  Tally tally;
};

// The keys `in` finds: the paths over labels 1 to 255 (no key holds a
// zero byte) from the root to a unit with a value, depth first with an
// explicit stack. A node reached again adds the count it was done with.
CountOutcome CountPaths(ZarvoObject *self, CountSignals *signals,
                        std::uint64_t *count) {
  const zarvodic::Dictionary &dic = self->dct;
  *count = 0;
  if (dic.size() == 0) {
    return CountOutcome::COUNTED;
  }
  NodeTable table(dic.size(), false);
  std::vector<Frame> stack;
  auto enter = [&](BaseType index) {
    table.MarkOnPath(index);
    Frame frame = {index, 1, Tally()};
    frame.tally.AddKeys(dic.has_value(index) ? 1 : 0);
    stack.push_back(frame);
  };
  enter(dic.root());
  CountOutcome outcome;
  for (;;) {
    if (!signals->Tick(&outcome)) {
      return outcome;
    }
    Frame &top = stack.back();
    BaseType child;
    if (NextChild(dic, top.index, &top.next_label, &child)) {
      if (table.on_path(child)) {
        // Every key through the cycle has endless extensions.
        PyErr_SetString(module_state.error,
                        "Can't count keys: the dictionary's transitions form "
                        "a cycle");
        return CountOutcome::FAILED;
      }
      if (table.unseen(child)) {
        enter(child);
      } else {
        top.tally.Add(table.Get(child));
      }
      continue;
    }
    const Frame done = top;
    stack.pop_back();
    table.SetDone(done.index, done.tally);
    if (stack.empty()) {
      *count = done.tally.keys;
      return done.tally.saturated ? CountOutcome::TOO_MANY
                                  : CountOutcome::COUNTED;
    }
    stack.back().tally.Add(done.tally);
  }
}

CountOutcome CountDictionaryKeys(ZarvoObject *self, int, CountSignals *signals,
                                 std::uint64_t *count) {
  CountOutcome outcome = CountOutcome::FAILED;
  if (!RunNative([&] { outcome = CountPaths(self, signals, count); })) {
    return CountOutcome::FAILED;
  }
  return outcome;
}

}  // namespace

Py_ssize_t ZarvoLength(PyObject *self) {
  return CachedKeyCount(AsZarvo(self), 0, CountDictionaryKeys);
}

}  // namespace zarvo_module
