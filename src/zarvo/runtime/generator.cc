/*
 * Wraps native iteration code in a Python object that behaves much like the interpreter's own
 * generators. NewGenerator takes over a body, and next() and send() both go through Step, which
 * asks the body for one value. The body pointer doubles as the state: while it is set the
 * generator can go on, and once null it is over for good. Exhaustion, an error, throw(), close(),
 * the collector and deallocation all end it through Finish. The running flag keeps a nested call
 * from re-entering or destroying a body whose Next() is still on the stack.
 */
#include "runtime/generator.h"

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "runtime/native-errors.h"

namespace zarvo_module {
namespace {

// A body is released when the generator finishes, raises or closes, so a
// finished generator no longer keeps its object alive.
struct GeneratorObject {
  PyObject_HEAD
  std::unique_ptr<GeneratorBody> body;
  PyObject *name;
  PyObject *qualname;
  PyObject *code;
  // Head of the list of weak references, which the interpreter reaches through tp_weaklistoffset;
  // it has to start out null.
  PyObject *weakrefs;
  bool running;
  // Set by the first step that finds a body; send() reads it to refuse a value that no yield is
  // waiting for.
  bool started;
};

PyTypeObject generator_type;

GeneratorObject *AsGenerator(PyObject *object) {
  return reinterpret_cast<GeneratorObject *>(object);
}

// The body leaves the generator before it is destroyed: releasing what it
// holds may run finalizers that reach the generator again.
void Finish(GeneratorObject *self) {
  // The move leaves self->body null and the body dies with this local, so a second call finds
  // nothing to release.
  std::unique_ptr<GeneratorBody> finished = std::move(self->body);
}

bool CheckNotRunning(GeneratorObject *self) {
  if (self->running) {
    PyErr_SetString(PyExc_ValueError, "generator already executing");
    return false;
  }
  return true;
}

// One step; null without an exception at the end.
PyObject *Step(GeneratorObject *self) {
  if (!CheckNotRunning(self)) {
    return nullptr;
  }
  // Already finished: null without an exception is how tp_iternext reports the end, so each
  // further next() stops at once.
  if (self->body == nullptr) {
    return nullptr;
  }
  self->started = true;
  self->running = true;
  PyObject *value = nullptr;
  // Next() can run Python code that calls back into this generator. Because running is set by
  // then, such a call gets a ValueError and this raw pointer stays valid.
  GeneratorBody *body = self->body.get();
  if (!RunNative([&] { value = body->Next(); })) {
    value = nullptr;
  }
  self->running = false;
  if (value == nullptr) {
    // Exhausted or failed: a generator that raised is finished.
    PyObject *type;
    PyObject *error;
    PyObject *traceback;
    // Finish may run finalizers that disturb a pending exception, so it is set aside meanwhile. At
    // a plain end all three are null, and restoring them leaves no exception set.
    PyErr_Fetch(&type, &error, &traceback);
    Finish(self);
    PyErr_Restore(type, error, traceback);
  }
  return value;
}

PyObject *GeneratorIterNext(PyObject *object) {
  return Step(AsGenerator(object));
}

PyObject *GeneratorSend(PyObject *object, PyObject *value) {
  GeneratorObject *self = AsGenerator(object);
  // The value is checked here and then dropped, as Step has no way to hand it to the body. A
  // generator closed before its first step has no body and skips this test, so send(5) raises
  // StopIteration there and not TypeError.
  if (!self->started && self->body != nullptr && value != Py_None) {
    PyErr_SetString(PyExc_TypeError,
                    "can't send non-None value to a just-started generator");
    return nullptr;
  }
  PyObject *result = Step(self);
  // A bare null is enough for tp_iternext, but a method that returns null must have an exception
  // set.
  if (result == nullptr && !PyErr_Occurred()) {
    PyErr_SetNone(PyExc_StopIteration);
  }
  return result;
}

// Sets the exception that throw() raises; false with another error set
// when the arguments do not describe an exception.
bool SetThrownException(PyObject *type, PyObject *value, PyObject *traceback) {
  if (traceback == Py_None) {
    traceback = nullptr;
  } else if (traceback != nullptr && !PyTraceBack_Check(traceback)) {
    PyErr_SetString(PyExc_TypeError,
                    "throw() third argument must be a traceback object");
    return false;
  }
  if (PyExceptionClass_Check(type)) {
    PyErr_SetObject(type, value != nullptr ? value : Py_None);
  } else if (PyExceptionInstance_Check(type)) {
    // An instance in the first argument already is the exception value, so a second one is
    // refused; None counts as not given.
    if (value != nullptr && value != Py_None) {
      PyErr_SetString(PyExc_TypeError,
                      "instance exception may not have a separate value");
      return false;
    }
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(type)), type);
  } else {
    PyErr_Format(PyExc_TypeError,
                 "exceptions must be classes or instances deriving from "
                 "BaseException, not %.200s",
                 Py_TYPE(type)->tp_name);
    return false;
  }
  if (traceback != nullptr) {
    PyObject *error_type;
    PyObject *error;
    PyObject *old_traceback;
    PyErr_Fetch(&error_type, &error, &old_traceback);
    // Normalizing makes sure that error is an instance, since the traceback is attached to the
    // exception object itself.
    PyErr_NormalizeException(&error_type, &error, &old_traceback);
    Py_XDECREF(old_traceback);
    // PyErr_Restore takes over this reference; the argument was only borrowed.
    Py_INCREF(traceback);
    if (error != nullptr) {
      PyException_SetTraceback(error, traceback);
    }
    PyErr_Restore(error_type, error, traceback);
  }
  return true;
}

// The exception is raised where the generator is suspended; no native
// generator handles it, so the generator finishes and it propagates.
PyObject *GeneratorThrow(PyObject *object, PyObject *args) {
  GeneratorObject *self = AsGenerator(object);
  PyObject *type;
  PyObject *value = nullptr;
  PyObject *traceback = nullptr;
  if (!PyArg_UnpackTuple(args, "throw", 1, 3, &type, &value, &traceback)) {
    return nullptr;
  }
  if (!CheckNotRunning(self)) {
    return nullptr;
  }
  // Bad arguments return before Finish, so the generator can still be continued afterwards.
  if (!SetThrownException(type, value, traceback)) {
    return nullptr;
  }
  PyObject *error_type;
  PyObject *error;
  PyObject *error_traceback;
  PyErr_Fetch(&error_type, &error, &error_traceback);
  // The body is destroyed without being told of the exception. On a finished generator this does
  // nothing, and the exception is raised all the same.
  Finish(self);
  PyErr_Restore(error_type, error, error_traceback);
  return nullptr;
}

// Closing destroys the body without raising anything inside it, so it succeeds equally before the
// first step, midway or a second time.
PyObject *GeneratorClose(PyObject *object, PyObject *) {
  GeneratorObject *self = AsGenerator(object);
  if (!CheckNotRunning(self)) {
    return nullptr;
  }
  Finish(self);
  Py_RETURN_NONE;
}

int GeneratorTraverse(PyObject *object, visitproc visit, void *arg) {
  GeneratorObject *self = AsGenerator(object);
  Py_VISIT(self->code);
  if (self->body != nullptr) {
    // Lets the collector find a cycle that runs through the objects the body holds, such as an
    // object that stores its own generator.
    return self->body->Traverse(visit, arg);
  }
  return 0;
}

int GeneratorClear(PyObject *object) {
  GeneratorObject *self = AsGenerator(object);
  // A collection can start during Next(), and releasing the body then would pull it from under
  // that call. The name, qualname and code stay in place because their getters do not test for
  // null.
  if (!self->running) {
    Finish(self);
  }
  return 0;
}

void GeneratorDealloc(PyObject *object) {
  GeneratorObject *self = AsGenerator(object);
  // Untracked first, so that a collection set off by the releases below does not traverse a
  // half-destroyed object.
  PyObject_GC_UnTrack(object);
  if (self->weakrefs != nullptr) {
    PyObject_ClearWeakRefs(object);
  }
  Finish(self);
  // PyObject_GC_Del frees memory without running C++ destructors, so this one is called by hand,
  // the counterpart of the placement new in NewGenerator.
  self->body.~unique_ptr();
  Py_XDECREF(self->name);
  Py_XDECREF(self->qualname);
  Py_XDECREF(self->code);
  PyObject_GC_Del(object);
}

PyObject *GeneratorRepr(PyObject *object) {
  return PyUnicode_FromFormat("<generator object %U at %p>",
                              AsGenerator(object)->qualname, object);
}

PyObject *GetName(PyObject *object, void *) {
  PyObject *name = AsGenerator(object)->name;
  Py_INCREF(name);
  return name;
}

PyObject *GetQualname(PyObject *object, void *) {
  PyObject *qualname = AsGenerator(object)->qualname;
  Py_INCREF(qualname);
  return qualname;
}

// __name__ and __qualname__ can be set, as on the interpreter's generators.
int SetString(PyObject **slot, PyObject *value, const char *message) {
  // value is null when the attribute is being deleted, which is refused too.
  if (value == nullptr || !PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_TypeError, message);
    return -1;
  }
  // The new reference is taken before Py_SETREF drops the old one, so setting the same string
  // again does not free it.
  Py_INCREF(value);
  Py_SETREF(*slot, value);
  return 0;
}

int SetName(PyObject *object, PyObject *value, void *) {
  return SetString(&AsGenerator(object)->name, value,
                   "__name__ must be set to a string object");
}

int SetQualname(PyObject *object, PyObject *value, void *) {
  return SetString(&AsGenerator(object)->qualname, value,
                   "__qualname__ must be set to a string object");
}

PyObject *GetRunning(PyObject *object, void *) {
  return PyBool_FromLong(AsGenerator(object)->running);
}

PyObject *GetNone(PyObject *, void *) { Py_RETURN_NONE; }

PyObject *GetCode(PyObject *object, void *) {
  PyObject *code = AsGenerator(object)->code;
  Py_INCREF(code);
  return code;
}

PyMethodDef generator_methods[] = {
    {"send", GeneratorSend, METH_O,
     "send(arg) -> send 'arg' into generator,\n"
     "return next yielded value or raise StopIteration."},
    {"throw", GeneratorThrow, METH_VARARGS,
     "throw(typ[,val[,tb]]) -> raise exception in generator,\n"
     "return next yielded value or raise StopIteration."},
    {"close", GeneratorClose, METH_NOARGS,
     "close() -> raise GeneratorExit inside generator."},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef generator_getset[] = {
    {"__name__", GetName, SetName, "name of the generator", nullptr},
    {"__qualname__", GetQualname, SetQualname,
     "qualified name of the generator", nullptr},
    {"gi_running", GetRunning, nullptr, "whether the generator is running",
     nullptr},
    {"gi_yieldfrom", GetNone, nullptr,
     "object being iterated by yield from, or None", nullptr},
    {"gi_frame", GetNone, nullptr, "frame of the generator, always None",
     nullptr},
    {"gi_code", GetCode, nullptr, "code object of the generator", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Makes isinstance(x, collections.abc.Generator) true without inheritance. The type must be
// readied before it is passed to register().
bool RegisterAsAbcGenerator() {
  Ref abc(PyImport_ImportModule("collections.abc"));
  if (!abc) {
    return false;
  }
  Ref abc_generator(PyObject_GetAttrString(abc.get(), "Generator"));
  if (!abc_generator) {
    return false;
  }
  Ref result(
      PyObject_CallMethod(abc_generator.get(), "register", "O",
                          reinterpret_cast<PyObject *>(&generator_type)));
  return static_cast<bool>(result);
}

}  // namespace

PyTypeObject *GeneratorType() { return &generator_type; }

bool InitGeneratorType() {
  PyTypeObject *type = &generator_type;
  Py_SET_REFCNT(reinterpret_cast<PyObject *>(type), 1);
  type->tp_name = "zarvo.generator";
  type->tp_basicsize = sizeof(GeneratorObject);
  type->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
  type->tp_dealloc = GeneratorDealloc;
  type->tp_repr = GeneratorRepr;
  type->tp_traverse = GeneratorTraverse;
  type->tp_clear = GeneratorClear;
  type->tp_weaklistoffset = offsetof(GeneratorObject, weakrefs);
  type->tp_iter = PyObject_SelfIter;
  type->tp_iternext = GeneratorIterNext;
  type->tp_methods = generator_methods;
  type->tp_getset = generator_getset;
  if (PyType_Ready(type) < 0) {
    return false;
  }
  return RegisterAsAbcGenerator();
}

// Takes the body over in every case: on a failure it is destroyed with the parameter.
PyObject *NewGenerator(GeneratorKind *kind,
                       std::unique_ptr<GeneratorBody> body) {
  // The kind keeps its reference, so later generators of the same method share one code object.
  // After a failure it is still null, and the next call tries again.
  if (kind->code == nullptr) {
    kind->code =
        reinterpret_cast<PyObject *>(PyCode_NewEmpty("zarvo", kind->name, 1));
    if (kind->code == nullptr) {
      return nullptr;
    }
  }
  Ref name(PyUnicode_FromString(kind->name));
  Ref qualname(PyUnicode_FromString(kind->qualname));
  if (!name || !qualname) {
    return nullptr;
  }
  GeneratorObject *self = PyObject_GC_New(GeneratorObject, &generator_type);
  if (self == nullptr) {
    return nullptr;
  }
  // PyObject_GC_New leaves these fields uninitialized, so the pointer is constructed in place; an
  // assignment would try to delete whatever garbage it held.
  new (&self->body) std::unique_ptr<GeneratorBody>(std::move(body));
  self->name = name.release();
  self->qualname = qualname.release();
  Py_INCREF(kind->code);
  self->code = kind->code;
  self->weakrefs = nullptr;
  self->running = false;
  self->started = false;
  // Tracked last, because from here on the collector may call GeneratorTraverse, which reads code
  // and body.
  PyObject_GC_Track(reinterpret_cast<PyObject *>(self));
  return reinterpret_cast<PyObject *>(self);
}

}  // namespace zarvo_module
