#ifndef ZARVO_RUNTIME_GENERATOR_H
#define ZARVO_RUNTIME_GENERATOR_H

#include <memory>

#include "runtime/py-ref.h"

namespace zarvo_module {

// The work of one iterating method between its yields. A body holds the
// object and the arguments it was called with; it does everything else,
// encoding the arguments included, in its first Next().
class GeneratorBody {
 public:
  virtual ~GeneratorBody() {}
  // The next value as a new reference; null without an exception when the
  // iteration is over, null with an exception on failure.
  virtual PyObject *Next() = 0;
  // Visits the Python objects the body holds, for the cyclic collector.
  virtual int Traverse(visitproc visit, void *arg) = 0;
};

// Names of one iterating method, shared by all its generators. The code
// object for gi_code is made on first use.
struct GeneratorKind {
  const char *name;      // "iterprefixes"
  const char *qualname;  // "ZARVO.iterprefixes"
  PyObject *code;
};

// Readies the generator type and registers it as a virtual subclass of
// collections.abc.Generator; false with an error set.
bool InitGeneratorType();

PyTypeObject *GeneratorType();

// A new generator running body; null with an error set.
PyObject *NewGenerator(GeneratorKind *kind,
                       std::unique_ptr<GeneratorBody> body);

}  // namespace zarvo_module

#endif  // ZARVO_RUNTIME_GENERATOR_H
