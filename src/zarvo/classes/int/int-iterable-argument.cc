// _iterable_from_argument: what the integer-valued classes build from. A
// mapping becomes a generator of its (key, value) pairs, read one key per
// step and never copied; anything else is taken as it is.

#include "classes/int/int-iterable-argument.h"

#include <memory>
#include <utility>

#include "runtime/generator.h"
#include "runtime/module-state.h"
#include "runtime/native-errors.h"
#include "runtime/py-helpers.h"

namespace zarvo_module {
namespace {

// A name of the module's namespace, as a global name is found in Python;
// NameError when it is not there. A new reference, or null.
PyObject *ModuleGlobal(PyObject *name) {
  PyObject *value = PyDict_GetItemWithError(module_state.globals, name);
  if (value == nullptr) {
    if (!PyErr_Occurred()) {
      PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return nullptr;
  }
  Py_INCREF(value);
  return value;
}

GeneratorKind genexpr_kind = {
    "genexpr", "_iterable_from_argument.<locals>.genexpr", nullptr};

// (key, mapping[key]) for each key of the mapping's own iteration.
class MappingPairsBody : public GeneratorBody {
 public:
  MappingPairsBody(PyObject *mapping, PyObject *keys)
      : mapping_(Ref::Borrow(mapping)), keys_(Ref::Borrow(keys)) {}

  PyObject *Next() override {
    Ref key(PyIter_Next(keys_.get()));
    if (!key) {
      return nullptr;
    }
    Ref value(PyObject_GetItem(mapping_.get(), key.get()));
    if (!value) {
      return nullptr;
    }
    return PyTuple_Pack(2, key.get(), value.get());
  }

  int Traverse(visitproc visit, void *arg) override {
    Py_VISIT(mapping_.get());
    Py_VISIT(keys_.get());
    return 0;
  }

 private:
  Ref mapping_;
  Ref keys_;
};

PyObject *IterableFromArgument(PyObject *, PyObject *arg) {
  if (arg == Py_None) {
    return PyList_New(0);
  }
  Ref mapping(ModuleGlobal(names.mapping));
  if (!mapping) {
    return nullptr;
  }
  const int is_mapping = PyObject_IsInstance(arg, mapping.get());
  if (is_mapping < 0) {
    return nullptr;
  }
  if (!is_mapping) {
    Py_INCREF(arg);
    return arg;
  }
  // As a generator expression does, the mapping's iterator is made now;
  // the pairs are read as the generator is advanced.
  Ref keys(PyObject_GetIter(arg));
  if (!keys) {
    return nullptr;
  }
  std::unique_ptr<GeneratorBody> body;
  if (!RunNative([&] { body.reset(new MappingPairsBody(arg, keys.get())); })) {
    return nullptr;
  }
  return NewGenerator(&genexpr_kind, std::move(body));
}

PyMethodDef iterable_from_argument_def = {"_iterable_from_argument",
                                          IterableFromArgument, METH_O,
                                          "_iterable_from_argument(arg)"};

}  // namespace

bool AddIterableFromArgument(PyObject *module) {
  Ref name(PyModule_GetNameObject(module));
  if (!name) {
    return false;
  }
  Ref function(
      PyCFunction_NewEx(&iterable_from_argument_def, module, name.get()));
  if (!function) {
    return false;
  }
  return AddModuleObjectRef(module, "_iterable_from_argument",
                            function.get()) == 0;
}

PyObject *CallIterableFromArgument(PyObject *arg) {
  Ref function(ModuleGlobal(names.iterable_from_argument));
  if (!function) {
    return nullptr;
  }
  return CallPython(function.get(), &arg, 1);
}

}  // namespace zarvo_module
