#ifndef ZARVO_CLASSES_COMPLETION_COMPLETION_CURSOR_H
#define ZARVO_CLASSES_COMPLETION_COMPLETION_CURSOR_H

#include <cstdint>

#include "classes/completion/completion-class.h"

namespace zarvo_module {

// The walk of a generator over the stored keys below a prefix, one key per
// step, in ascending byte order. It holds the object and the prefix (a str,
// or None, which fails at the first step); encoding and following the
// prefix happen at the first step.
//
// Every step reads the object's current dictionary and guide. When they
// were replaced since the last step (the object was rebuilt or loaded),
// the walk goes on in the new ones from where it stood: it yields the keys
// of the new contents below the prefix that come after the last key it
// yielded. So a walk never repeats a key nor goes back, and one that was
// not disturbed yields exactly what the list methods return.
//
// Every few thousand steps, and while passing over the keys up to the last
// one after a reload, the walk runs the signal handlers, so that Ctrl-C
// interrupts a consumer looping in native code.
class CompletionCursor {
 public:
  CompletionCursor(PyObject *object, PyObject *prefix);

  CompletionCursor(const CompletionCursor &) = delete;
  CompletionCursor &operator=(const CompletionCursor &) = delete;

  // 1 with the next key in key() and length(), 0 at the end (and ever
  // after), -1 with an error set (the walk is then over as well).
  int Next();

  // The current key, zero-terminated, in the completer's buffer.
  const char *key() const { return completer_.key(); }
  zarvodic::SizeType length() const { return completer_.length(); }
  // The value stored with the current key.
  zarvodic::ValueType value() const { return completer_.value(); }

  int Traverse(visitproc visit, void *arg);

 private:
  enum State { NOT_STARTED, WALKING, FINISHED };

  Ref object_;
  Ref prefix_;
  zarvodic::Completer completer_;
  std::uint64_t generation_;
  std::uint32_t steps_to_signal_check_;
  State state_;

  CompletionObject *self() const { return AsCompletion(object_.get()); }
  // Starts the completer below the prefix in the current contents; false
  // when the walk is over (with an error set if it failed).
  bool Restart();
  // One completer step: 1, 0 or -1 as Next().
  int Step();
  // Goes on in new contents after the key the completer last reported.
  int Resume();
};

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_COMPLETION_COMPLETION_CURSOR_H
