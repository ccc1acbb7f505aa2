#ifndef ZARVO_RUNTIME_CONVERTED_SEQUENCE_H
#define ZARVO_RUNTIME_CONVERTED_SEQUENCE_H

#include <memory>
#include <utility>

#include "runtime/generator.h"
#include "runtime/native-errors.h"

namespace zarvo_module {

// The lazy sequences that the payload classes' constructors hand to their
// base: every element of the constructor's argument, turned by a Convert
//   static PyObject *Make(PyObject *object, PyObject *element);
// (a new reference, null with an error set) when the base asks for it.
template <typename Convert>
class ConvertedSequenceBody : public GeneratorBody {
 public:
  ConvertedSequenceBody(PyObject *object, PyObject *iterator)
      : object_(Ref::Borrow(object)), iterator_(Ref::Borrow(iterator)) {}

  PyObject *Next() override {
    Ref element(PyIter_Next(iterator_.get()));
    if (!element) {
      return nullptr;
    }
    return Convert::Make(object_.get(), element.get());
  }

  int Traverse(visitproc visit, void *arg) override {
    Py_VISIT(object_.get());
    Py_VISIT(iterator_.get());
    return 0;
  }

 private:
  Ref object_;
  Ref iterator_;
};

// Null with an error set, also when arg is not iterable.
template <typename Convert>
PyObject *NewConvertedSequence(GeneratorKind *kind, PyObject *object,
                               PyObject *arg) {
  Ref iterator(PyObject_GetIter(arg));
  if (!iterator) {
    return nullptr;
  }
  std::unique_ptr<GeneratorBody> body;
  if (!RunNative([&] {
        body.reset(new ConvertedSequenceBody<Convert>(object, iterator.get()));
      })) {
    return nullptr;
  }
  return NewGenerator(kind, std::move(body));
}

// element[i], for any element that can be indexed, a mapping included.
inline PyObject *ElementItem(PyObject *element, Py_ssize_t i) {
  Ref index(PyLong_FromSsize_t(i));
  return index ? PyObject_GetItem(element, index.get()) : nullptr;
}

}  // namespace zarvo_module

#endif  // ZARVO_RUNTIME_CONVERTED_SEQUENCE_H
