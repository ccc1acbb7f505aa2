// The class CompletionZARVO: ZARVO with a guide, so that the keys below a
// prefix can be enumerated.

#include "classes/completion/completion-class.h"

#include <cstring>
#include <new>

#include "guide-builder.h"

#include "images/zero-copy.h"
#include "runtime/class-registry.h"
#include "runtime/method-table.h"
#include "runtime/module-state.h"
#include "runtime/native-errors.h"
#include "runtime/py-helpers.h"

namespace zarvo_module {
namespace {

// InitCompletionType passes the addresses of these objects to the type's definition, so they have
// static lifetime.
PyTypeObject completion_type;
CompletionOperations completion_table;
MethodTable<16> completion_methods;
PySequenceMethods completion_sequence;

const char COMPLETION_DOC[] =
    "CompletionZARVO(arg=None, input_is_sorted=False)\n\n"
    "    ZARVO with key completion support.\n";

}  // namespace

// An automaton without keys gets a guide without units, also when an
// earlier construction left one. On failure the guide stays as it was.
bool BuildCompletionGuide(PyObject *object) {
  CompletionObject *self = AsCompletion(object);
  MarkChanged(self);
  bool built = false;
  const bool ran = RunNative([&] {
    if (self->zarvo.size() <= 1) {
      self->guide.Clear();
      built = true;
    } else {
      built =
          zarvodic::GuideBuilder::Build(self->zarvo, self->dct, &self->guide);
    }
  });
  // Runs before both failure returns, so it takes place whether or not the guide was built.
  ReleaseUnusedView(self);
  // built is also false when the native code was cut short, so ran is tested first; the error of
  // that case is then not replaced by the general one below.
  if (!ran) {
    return false;
  }
  if (!built) {
    PyErr_SetString(module_state.error,
                    "Error building completion information");
    return false;
  }
  return true;
}

namespace {

void FillTable(CompletionOperations *table) {
  // The base part is copied first. Done last, it would put ZARVO's own tobytes and frombytes back
  // over the ones set below.
  static_cast<ZarvoOperations &>(*table) = ZarvoTable();
  table->tobytes = CompletionToBytes;
  table->frombytes = CompletionFromBytes;
  table->keys = CompletionKeys;
}

}  // namespace

PyTypeObject *CompletionType() { return &completion_type; }
const CompletionOperations &CompletionTable() { return completion_table; }

PyObject *CompletionNew(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
  PyObject *object = ZarvoNew(type, args, kwargs);
  if (object != nullptr) {
    // The object starts as raw Python memory, so the guide is constructed in place.
    // CompletionDealloc ends its life with the matching explicit destructor call.
    new (&AsCompletion(object)->guide) zarvodic::Guide();
  }
  return object;
}

void CompletionDealloc(PyObject *object) {
  CompletionObject *self = AsCompletion(object);
  self->guide.Clear();
  // The guide lies inside the object, so it has to be destroyed before ZarvoDealloc gives the
  // object up.
  self->guide.~Guide();
  ZarvoDealloc(object);
}

int CompletionInit(PyObject *self, PyObject *args, PyObject *kwargs) {
  PyObject *arg;
  PyObject *input_is_sorted;
  // The steps run in this order and stop at the first failure: the guide is derived from the
  // automaton and dictionary, which the next initializer has to fill first.
  if (!BindInitArguments(args, kwargs, &arg, &input_is_sorted) ||
      CallNextInit(&completion_type, self, arg, input_is_sorted) < 0 ||
      !BuildCompletionGuide(self)) {
    return -1;
  }
  return 0;
}

bool StartBelowPrefix(CompletionObject *self, const char *prefix,
                      Py_ssize_t size, zarvodic::Completer *completer) {
  // The prefix is cut at its first zero byte: "ab", a zero and "c" are followed as "ab", with
  // length 2. Without a zero the whole size counts.
  const void *zero = std::memchr(prefix, '\0', static_cast<std::size_t>(size));
  const zarvodic::SizeType length =
      zero != nullptr ? static_cast<zarvodic::SizeType>(
                            static_cast<const char *>(zero) - prefix)
                      : static_cast<zarvodic::SizeType>(size);
  zarvodic::BaseType index = self->dct.root();
  // On failure the completer has not been started, so callers must not step it.
  if (!self->dct.Follow(prefix, length, &index)) {
    return false;
  }
  completer->Start(index, prefix, length);
  return true;
}

bool InitCompletionType() {
  // The table is filled before the type is readied, because the definition below refers to it.
  FillTable(&completion_table);
  if (!completion_methods.Add(kCompletionQueryMethods) ||
      !completion_methods.Add(kCompletionPersistenceMethods) ||
      !completion_methods.Add(kCompletionZeroCopyMethods)) {
    return false;
  }

  // Membership is ZARVO's own test, whereas length and iteration use the completion versions. The
  // slots are set before the type is readied.
  completion_sequence.sq_contains = ZarvoContains;
  completion_sequence.sq_length = CompletionLength;
  completion_type.tp_iter = CompletionIter;

  const NativeClassDef def = {"zarvo.CompletionZARVO",
                              COMPLETION_DOC,
                              ZarvoType(),
                              sizeof(CompletionObject),
                              CompletionNew,
                              CompletionInit,
                              CompletionDealloc,
                              completion_methods.defs(),
                              &completion_sequence,
                              nullptr,
                              &completion_table};
  return ReadyNativeClass(&completion_type, def);
}

}  // namespace zarvo_module
