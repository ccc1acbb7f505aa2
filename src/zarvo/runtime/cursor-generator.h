#ifndef ZARVO_RUNTIME_CURSOR_GENERATOR_H
#define ZARVO_RUNTIME_CURSOR_GENERATOR_H

#include <memory>
#include <utility>

#include "runtime/generator.h"
#include "runtime/native-errors.h"

namespace zarvo_module {

// The body of a generator that steps a Cursor and yields Yield::Make(&cursor)
// at each step. A Cursor is made from the generator's arguments and has
//   int Next();  // 1 at the next step, 0 at the end, -1 with an error set
//   int Traverse(visitproc visit, void *arg);
template <typename Cursor, typename Yield>
class CursorBody : public GeneratorBody {
 public:
  template <typename... Args>
  explicit CursorBody(Args &&...args) : cursor_(std::forward<Args>(args)...) {}

  PyObject *Next() override {
    return cursor_.Next() > 0 ? Yield::Make(&cursor_) : nullptr;
  }

  int Traverse(visitproc visit, void *arg) override {
    return cursor_.Traverse(visit, arg);
  }

 private:
  Cursor cursor_;
};

// A new generator running a Body made from args; null with an error set
// (the allocation's failure a MemoryError).
template <typename Body, typename... Args>
PyObject *NewGeneratorOf(GeneratorKind *kind, Args &&...args) {
  std::unique_ptr<GeneratorBody> body;
  if (!RunNative([&] { body.reset(new Body(std::forward<Args>(args)...)); })) {
    return nullptr;
  }
  return NewGenerator(kind, std::move(body));
}

}  // namespace zarvo_module

#endif  // ZARVO_RUNTIME_CURSOR_GENERATOR_H
