// The lookups of BytesZARVO: a key's bytes and the separator are followed
// from the root, and every raw key continuing from there is one payload.

#include <cstring>
#include <memory>
#include <utility>

#include "classes/payload/bytes-class.h"
#include "classes/payload/payload-decoding.h"
#include "runtime/argument-binding.h"
#include "runtime/module-state.h"
#include "runtime/native-errors.h"
#include "runtime/py-helpers.h"
#include "runtime/type-checks.h"
#include "runtime/walk-watch.h"

namespace zarvo_module {
namespace {

PyObject *BHasKeyMethod(PyObject *self, PyObject *key) {
  if (!CheckArgumentType(key, &PyBytes_Type, "key")) {
    return nullptr;
  }
  const int answer =
      BytesBHasKey(AsZarvo(self), ByteKey::FromBytesOrNone(key), false);
  return answer < 0 ? nullptr : PyBool_FromLong(answer);
}

PyObject *GetMethod(PyObject *self, PyObject *const *args,
                    Py_ssize_t num_positional, PyObject *kwnames) {
  static const char *const argument_names[] = {"key", "default"};
  static const Signature signature = {"get", argument_names, 2, 1};
  PyObject *values[2];
  if (!BindArguments(signature, args, num_positional, kwnames, values)) {
    return nullptr;
  }
  return BytesGet(AsZarvo(self), values[0], values[1] ? values[1] : Py_None,
                  false);
}

PyObject *GetValueMethod(PyObject *self, PyObject *key) {
  if (!CheckArgumentType(key, &PyUnicode_Type, "key")) {
    return nullptr;
  }
  return BytesGetValue(AsZarvo(self), key, false);
}

PyObject *BGetValueMethod(PyObject *self, PyObject *key) {
  if (!CheckArgumentType(key, &PyBytes_Type, "key")) {
    return nullptr;
  }
  return BytesBGetValue(AsZarvo(self), ByteKey::FromBytesOrNone(key), false);
}

// The override step of an operation taking a byte key, as CallOverride:
// true when a Python override decided *result. Only a Python subclass can
// override, so the module's own classes never have the key made into a
// bytes object.
bool CallByteKeyOverride(ZarvoObject *self, PyObject *name, PyCFunction own,
                         const ByteKey &key, PyObject **result) {
  if (!PyType_HasFeature(Py_TYPE(self), Py_TPFLAGS_HEAPTYPE)) {
    return false;
  }
  Ref key_object(key.NewObject());
  if (!key_object) {
    *result = nullptr;
    return true;
  }
  PyObject *argument = key_object.get();
  return CallOverride(self, name, own, &argument, 1, result);
}

// The object's lookup enumerator for one lookup. It is taken out of the
// object meanwhile, so that a lookup nested in a signal handler finds none
// and walks with an enumerator of its own instead of moving this one. An
// object that has none (neither constructed nor loaded by this class) gets
// one for the lookup.
class LookupCompleter {
 public:
  explicit LookupCompleter(BytesObject *self)
      : self_(self), completer_(std::move(self->completer)),
        taken_(completer_ != nullptr) {}

  LookupCompleter(const LookupCompleter &) = delete;
  LookupCompleter &operator=(const LookupCompleter &) = delete;

  // A reload in the handler renews the object's enumerator: the new one
  // is kept.
  ~LookupCompleter() {
    if (taken_ && !self_->completer) {
      self_->completer = std::move(completer_);
    }
  }

  // False with MemoryError set.
  bool Ready() {
    return completer_ || RunNative([&] {
             completer_ = std::make_unique<zarvodic::Completer>(self_->dct,
                                                                self_->guide);
           });
  }

  zarvodic::Completer *operator->() const { return completer_.get(); }

 private:
  BytesObject *self_;
  std::unique_ptr<zarvodic::Completer> completer_;
  bool taken_;
};

// The decoded payloads of the raw keys below a key's separator, in the byte
// order of their base64 texts; an empty list for a key that is not stored.
// Decoding makes bytes objects, which the collector does not track, so
// only the watch's checkpoints run Python code; after one that reloaded
// the object, the key is followed anew in the new contents.
PyObject *PayloadsOfKey(ZarvoObject *object, const ByteKey &key) {
  BytesObject *self = AsBytes(object);
  const BytesOperations &operations = BytesOperationsOf(self);
  WalkWatch watch(self);
  LookupCompleter completer(self);
  if (!completer.Ready()) {
    return nullptr;
  }
  for (;;) {
    // Made before the key is followed: making a list may run the collector.
    Ref payloads(PyList_New(0));
    if (!payloads) {
      return nullptr;
    }
    zarvodic::BaseType index;
    if (!operations.follow_key(self, key, &index)) {
      return payloads.release();
    }
    bool found = false;
    if (!RunNative([&] {
          completer->Start(index, "", 0);
          found = completer->Next();
        })) {
      return nullptr;
    }
    WalkCheck check = WalkCheck::GO_ON;
    while (found) {
      Ref payload(DecodePayload(completer->key(), completer->length()));
      if (!payload || PyList_Append(payloads.get(), payload.get()) < 0) {
        return nullptr;
      }
      if ((check = watch.Step()) != WalkCheck::GO_ON) {
        break;
      }
      if (!RunNative([&] { found = completer->Next(); })) {
        return nullptr;
      }
    }
    if (check != WalkCheck::RESTART) {
      return check == WalkCheck::GO_ON ? payloads.release() : nullptr;
    }
  }
}

}  // namespace

int BytesBHasKey(ZarvoObject *self, const ByteKey &key, bool dispatch) {
  PyObject *result;
  if (dispatch && CallByteKeyOverride(self, names.b_has_key, BHasKeyMethod,
                                      key, &result)) {
    return BoolResult(result);
  }
  zarvodic::BaseType index;
  return BytesOperationsOf(self).follow_key(self, key, &index) ? 1 : 0;
}

// A key is stored when its separator leads on to a payload: every raw key
// continues after the separator (an empty payload's text is its newline).
// Following the separator alone is not enough: the root of an empty image
// points at filler units that every byte but one can reach.
bool BytesHasValue(ZarvoObject *self, zarvodic::BaseType index) {
  BytesObject *bytes = AsBytes(self);
  return self->dct.Follow(bytes->c_payload_separator, &index) &&
         bytes->guide.child(index) != 0;
}

bool BytesFollowKey(ZarvoObject *self, const ByteKey &key,
                    zarvodic::BaseType *index) {
  *index = self->dct.root();
  if (key.is_none()) {
    RaiseNoneBytes();
    ReportUnraisable("zarvo.BytesZARVO._follow_key");
    return false;
  }
  const std::size_t size = static_cast<std::size_t>(key.size());
  // No stored key holds a zero byte, and a zero label is not a transition
  // of the double array.
  if (std::memchr(key.data(), '\0', size) != nullptr) {
    return false;
  }
  return self->dct.Follow(key.data(), size, index) &&
         BytesHasValue(self, *index) &&
         self->dct.Follow(AsBytes(self)->c_payload_separator, index);
}

bool BytesUnpackPayloads(ZarvoObject *, PyObject *) { return true; }

PyObject *BytesBGetValue(ZarvoObject *self, const ByteKey &key,
                         bool dispatch) {
  PyObject *result;
  if (dispatch && CallByteKeyOverride(self, names.b_get_value, BGetValueMethod,
                                      key, &result)) {
    return CheckListResult(result);
  }
  Ref payloads(PayloadsOfKey(self, key));
  if (!payloads ||
      !BytesOperationsOf(self).unpack_payloads(self, payloads.get())) {
    return nullptr;
  }
  return payloads.release();
}

PyObject *BytesGetValue(ZarvoObject *self, PyObject *key, bool dispatch) {
  PyObject *result;
  if (dispatch &&
      CallOverride(self, names.get_value, GetValueMethod, &key, 1, &result)) {
    return CheckListResult(result);
  }
  Py_ssize_t size;
  const char *data = Utf8OfStr(key, &size);
  if (data == nullptr) {
    return nullptr;
  }
  return BytesOperationsOf(self).b_get_value(
      self, ByteKey::FromBuffer(data, size), true);
}

PyObject *BytesGet(ZarvoObject *self, PyObject *key, PyObject *default_value,
                   bool dispatch) {
  PyObject *const args[] = {key, default_value};
  PyObject *result;
  if (dispatch &&
      CallOverride(self, names.get, AsMethod(GetMethod), args, 2, &result)) {
    return result;
  }
  const BytesOperations &operations = BytesOperationsOf(self);
  Ref payloads;
  if (PyUnicode_Check(key)) {
    payloads = Ref(operations.get_value(self, key, true));
  } else {
    if (!CheckExactOrNone(key, &PyBytes_Type, "bytes")) {
      return nullptr;
    }
    payloads =
        Ref(operations.b_get_value(self, ByteKey::FromBytesOrNone(key), true));
  }
  return PayloadsOrDefault(payloads.release(), default_value);
}

PyObject *PayloadsOrDefault(PyObject *payloads, PyObject *default_value) {
  Ref owned(payloads);
  if (!owned) {
    return nullptr;
  }
  if (PyList_CheckExact(payloads) && PyList_GET_SIZE(payloads) > 0) {
    return owned.release();
  }
  Py_INCREF(default_value);
  return default_value;
}

PyObject *BytesSubscript(PyObject *object, PyObject *key) {
  ZarvoObject *self = AsZarvo(object);
  PyObject *payloads = BytesOperationsOf(self).get(self, key, Py_None, true);
  if (payloads == Py_None) {
    Py_DECREF(payloads);
    return RaiseKeyError(key);
  }
  return payloads;
}

PyObject *BytesItem(PyObject *object, Py_ssize_t index) {
  Ref key(PyLong_FromSsize_t(index));
  if (!key) {
    return nullptr;
  }
  return BytesSubscript(object, key.get());
}

extern const PyMethodDef kBytesLookupMethods[] = {
    {"b_has_key", BHasKeyMethod, METH_O,
     "BytesZARVO.b_has_key(self, bytes key) -> bool"},
    {"get", AsMethod(GetMethod), METH_FASTCALL | METH_KEYWORDS,
     "BytesZARVO.get(self, key, default=None)\n\n"
     "Return a list of payloads (as byte objects) for a given key\n"
     "or ``default`` if the key is not found."},
    {"get_value", GetValueMethod, METH_O,
     "BytesZARVO.get_value(self, unicode key) -> list"},
    {"b_get_value", BGetValueMethod, METH_O,
     "BytesZARVO.b_get_value(self, bytes key) -> list"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
