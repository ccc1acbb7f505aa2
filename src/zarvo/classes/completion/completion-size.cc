// len() of the completion classes: the number of keys iterkeys() lists,
// counted node by node along the completer's own rules (completer.h), so
// that the count agrees with the listing on any image, a damaged one too,
// while each node is expanded once.

#include <cstring>
#include <vector>

#include "classes/completion/completion-class.h"
#include "runtime/native-errors.h"

namespace zarvo_module {
namespace {

using zarvodic::BaseType;
using zarvodic::UCharType;

// A node on the walk's path: the label of the child being listed (0 once
// all are), and what the node and its finished children hold.
struct Frame {
  BaseType index;
  UCharType label;
  Tally tally;
};

// The completer lists below a node its own key, if it has a value, then
// the keys below its children: the guide's first child, then each child's
// guide sibling while the labels ascend. Whatever it lists below a node
// depends on that node alone, so each node's Tally is kept once done. It
// stops for good, wherever it stands, at a step it cannot take: a label
// that does not lead on, a node with neither value nor child, or a path as
// long as the dictionary. Then only the keys listed so far count.
//
// A node reached again while on the path closes a cycle, which the
// completer goes round until its path is as long as the dictionary:
// false then, and the keys are counted by listing them.
class ListedKeyCount {
 public:
  // separator: the byte the entries hold, or -1 when only keys count.
  ListedKeyCount(CompletionObject *self, int separator)
      : dic_(self->dct), guide_(self->guide), separator_(separator),
        table_(self->dct.size(), separator >= 0) {}

  // False for a cycle; otherwise *outcome tells how the walk ended.
  bool Run(CountSignals *signals, Tally *tally, CountOutcome *outcome) {
    *outcome = CountOutcome::COUNTED;
    if (!Enter(dic_.root())) {
      return true;
    }
    while (!stack_.empty()) {
      if (!signals->Tick(outcome)) {
        return true;
      }
      Frame &top = stack_.back();
      if (top.label == 0) {
        const Frame done = top;
        stack_.pop_back();
        table_.SetDone(done.index, done.tally);
        if (stack_.empty()) {
          Finish(done.tally, tally, outcome);
          return true;
        }
        Merge(&stack_.back(), done.index, done.tally);
        continue;
      }
      BaseType child = top.index;
      if (stack_.size() >= dic_.size() ||
          !dic_.Follow(static_cast<zarvodic::CharType>(top.label), &child)) {
        Stopped(tally, outcome);
        return true;
      }
      if (table_.on_path(child)) {
        return false;
      }
      if (!table_.unseen(child)) {
        Merge(&top, child, table_.Get(child));
      } else if (!Enter(child)) {
        Stopped(tally, outcome);
        return true;
      }
    }
    return true;
  }

 private:
  // Pushes a node; false when the completer would stop on it.
  bool Enter(BaseType index) {
    const bool has_value = dic_.has_value(index);
    const UCharType first = guide_.child(index);
    if (!has_value && first == 0) {
      return false;
    }
    table_.MarkOnPath(index);
    Frame frame = {index, first, Tally()};
    frame.tally.AddKeys(has_value ? 1 : 0);
    stack_.push_back(frame);
    return true;
  }

  // Adds a finished child's keys to its parent, whose label is the one
  // into the child, and moves the parent on to the child's sibling.
  void Merge(Frame *parent, BaseType child, const Tally &below) {
    Tally added;
    added.AddKeys(below.keys);
    if (separator_ >= 0) {
      added.AddEntries(parent->label == separator_ ? below.keys
                                                   : below.entries);
    }
    added.saturated = below.saturated;
    parent->tally.Add(added);
    const UCharType sibling = guide_.sibling(child);
    parent->label = sibling > parent->label ? sibling : 0;
  }

  // The keys listed before the stop: those of every node on the path and
  // of its finished children. An entry's separator may lie above the node.
  void Stopped(Tally *tally, CountOutcome *outcome) {
    Tally sum;
    bool separator_above = false;
    for (const Frame &frame : stack_) {
      Tally counted;
      counted.AddKeys(frame.tally.keys);
      counted.AddEntries(separator_above ? frame.tally.keys
                                         : frame.tally.entries);
      counted.saturated = frame.tally.saturated;
      sum.Add(counted);
      separator_above = separator_above || frame.label == separator_;
    }
    Finish(sum, tally, outcome);
  }

  static void Finish(const Tally &sum, Tally *tally, CountOutcome *outcome) {
    *tally = sum;
    *outcome = sum.saturated ? CountOutcome::TOO_MANY : CountOutcome::COUNTED;
  }

  const zarvodic::Dictionary &dic_;
  const zarvodic::Guide &guide_;
  const int separator_;
  NodeTable table_;
  std::vector<Frame> stack_;
};

// The count of a listing, for an image whose walk has a cycle.
CountOutcome CountByListing(CompletionObject *self, int separator,
                            CountSignals *signals, Tally *tally) {
  zarvodic::Completer completer(self->dct, self->guide);
  completer.Start(self->dct.root(), "", 0);
  CountOutcome outcome = CountOutcome::COUNTED;
  while (completer.Next()) {
    tally->AddKeys(1);
    if (separator >= 0 && std::memchr(completer.key(), separator,
                                      completer.length()) != nullptr) {
      tally->AddEntries(1);
    }
    if (!signals->Tick(&outcome)) {
      return outcome;
    }
  }
  return tally->saturated ? CountOutcome::TOO_MANY : CountOutcome::COUNTED;
}

CountOutcome CountCompletionKeys(ZarvoObject *self, int, CountSignals *signals,
                                 std::uint64_t *count) {
  Tally tally;
  const CountOutcome outcome =
      CountListedKeys(AsCompletion(self), -1, signals, &tally);
  *count = tally.keys;
  return outcome;
}

}  // namespace

CountOutcome CountListedKeys(CompletionObject *self, int separator,
                             CountSignals *signals, Tally *tally) {
  *tally = Tally();
  // Without a guide, or without units, the completer lists nothing.
  if (self->guide.size() == 0 || self->dct.size() == 0) {
    return CountOutcome::COUNTED;
  }
  CountOutcome outcome = CountOutcome::FAILED;
  if (!RunNative([&] {
        bool acyclic;
        {
          ListedKeyCount count(self, separator);
          acyclic = count.Run(signals, tally, &outcome);
        }
        if (!acyclic) {
          *tally = Tally();
          outcome = CountByListing(self, separator, signals, tally);
        }
      })) {
    return CountOutcome::FAILED;
  }
  return outcome;
}

Py_ssize_t CompletionLength(PyObject *self) {
  return CachedKeyCount(AsZarvo(self), 0, CountCompletionKeys);
}

}  // namespace zarvo_module
