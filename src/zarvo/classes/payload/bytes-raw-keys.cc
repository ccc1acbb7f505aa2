// The raw keys of BytesZARVO: key bytes, separator, base64 payload text and
// newline, one per (key, payload) pair.

#include <algorithm>
#include <cstring>

#include "classes/payload/bytes-class.h"
#include "runtime/argument-binding.h"
#include "runtime/converted-sequence.h"
#include "runtime/module-state.h"
#include "runtime/type-checks.h"

namespace zarvo_module {
namespace {

// Checks the types that BytesRawKey relies on, then calls it with dispatch false so that an
// override calling up to this method is not dispatched to again.
PyObject *RawKeyMethod(PyObject *self, PyObject *const *args,
                       Py_ssize_t num_positional, PyObject *kwnames) {
  static const char *const argument_names[] = {"key", "payload"};
  static const Signature signature = {"_raw_key", argument_names, 2, 2};
  PyObject *values[2];
  if (!BindArguments(signature, args, num_positional, kwnames, values)) {
    return nullptr;
  }
  if (!CheckArgumentType(values[0], &PyUnicode_Type, "key") ||
      !CheckArgumentType(values[1], &PyBytes_Type, "payload")) {
    return nullptr;
  }
  return BytesRawKey(AsZarvo(self), values[0], values[1], false);
}

// Whether the separator occurs in the encoded key, as `separator in key`
// would answer; -1 with the interpreter's TypeError when the separator is
// not bytes (an object that was never constructed).
int SeparatorOccurs(PyObject *separator, const char *key, Py_ssize_t size) {
  if (!PyBytes_Check(separator)) {
    PyErr_Format(PyExc_TypeError,
                 "a bytes-like object is required, not '%.100s'",
                 Py_TYPE(separator)->tp_name);
    return -1;
  }
  const char *needle = PyBytes_AS_STRING(separator);
  const Py_ssize_t needle_size = PyBytes_GET_SIZE(separator);
  // An empty separator occurs in every key, as in Python, so every key is then refused.
  if (needle_size == 0) {
    return 1;
  }
  // The search returns the end of the key when nothing matches. Both lengths are explicit, so zero
  // bytes are ordinary data. With separator b"::", the key b"a:b" gives 0 and b"a::b" gives 1.
  return std::search(key, key + size, needle, needle + needle_size) !=
         key + size;
}

PyObject *RaiseSeparatorInKey(PyObject *separator, PyObject *key) {
  Ref message(PyUnicode_FromFormat(
      "Payload separator (%R) is found within utf8-encoded key ('%U')",
      separator, key));
  // If the message itself could not be made, the error from making it stays set and is the one
  // reported.
  if (message) {
    PyErr_SetObject(module_state.error, message.get());
  }
  return nullptr;
}

// Each element d of the constructor's argument gives _raw_key(d[0], d[1]).
struct RawKeyOfElement {
  // The key is fetched and checked before the payload is touched, so an element with both wrong
  // reports its key. Ref drops the items on every way out.
  static PyObject *Make(PyObject *object, PyObject *element) {
    Ref key(ElementItem(element, 0));
    if (!key || !CheckExactOrNone(key.get(), &PyUnicode_Type, "unicode")) {
      return nullptr;
    }
    Ref payload(ElementItem(element, 1));
    if (!payload || !CheckExactOrNone(payload.get(), &PyBytes_Type, "bytes")) {
      return nullptr;
    }
    ZarvoObject *self = AsZarvo(object);
    // Dispatch is true here, so a subclass that overrides _raw_key shapes the keys the constructor
    // stores.
    return BytesOperationsOf(self).raw_key(self, key.get(), payload.get(),
                                           true);
  }
};

GeneratorKind raw_keys_kind = {
    "<genexpr>", "BytesZARVO.__init__.<locals>.<genexpr>", nullptr};

}  // namespace

// Joins the three parts into a new bytes object. Key "key", separator b"|" and payload b"data"
// give b"key|ZGF0YQ==\n", which is 3 + 1 + 9 = 13 bytes.
PyObject *BytesRawKey(ZarvoObject *object, PyObject *key, PyObject *payload,
                      bool dispatch) {
  PyObject *const args[] = {key, payload};
  PyObject *result;
  if (dispatch && CallOverride(object, names.raw_key, AsMethod(RawKeyMethod),
                               args, 2, &result)) {
    // An override may return anything, so its result is checked before callers treat it as bytes.
    return CheckBytesResult(result);
  }
  Py_ssize_t key_size;
  const char *key_data = Utf8OfStr(key, &key_size);
  if (key_data == nullptr) {
    return nullptr;
  }
  PyObject *separator = AsBytes(object)->b_payload_separator;
  // Readers split a raw key at its first separator byte, so a separator inside the key would cut
  // the key short and spoil the payload. This check also establishes that the separator is bytes,
  // which the size and data macros below take for granted.
  const int occurs = SeparatorOccurs(separator, key_data, key_size);
  if (occurs != 0) {
    return occurs < 0 ? nullptr : RaiseSeparatorInKey(separator, key);
  }
  // The newline at the end of the raw key comes from b2a_base64, which appends it to its output.
  Ref text(PyObject_CallOneArg(module_state.b2a_base64, payload));
  if (!text) {
    return nullptr;
  }
  // The encoder is called as a Python object, so its result is verified before the unchecked bytes
  // macros read it.
  if (!PyBytes_Check(text.get())) {
    return RaiseExpected("bytes", text.get());
  }
  const Py_ssize_t separator_size = PyBytes_GET_SIZE(separator);
  const Py_ssize_t text_size = PyBytes_GET_SIZE(text.get());
  // Allocated without contents; the three copies below must fill exactly this length, each
  // starting where the previous one ended.
  PyObject *raw_key = PyBytes_FromStringAndSize(
      nullptr, key_size + separator_size + text_size);
  if (raw_key == nullptr) {
    return nullptr;
  }
  char *out = PyBytes_AS_STRING(raw_key);
  std::memcpy(out, key_data, static_cast<std::size_t>(key_size));
  std::memcpy(out + key_size, PyBytes_AS_STRING(separator),
              static_cast<std::size_t>(separator_size));
  std::memcpy(out + key_size + separator_size, PyBytes_AS_STRING(text.get()),
              static_cast<std::size_t>(text_size));
  return raw_key;
}

// Elements of arg are converted by RawKeyOfElement, with self as the object whose _raw_key is
// used.
PyObject *NewRawKeySequence(PyObject *self, PyObject *arg) {
  return NewConvertedSequence<RawKeyOfElement>(&raw_keys_kind, self, arg);
}

extern const PyMethodDef kRawKeyMethods[] = {
    {"_raw_key", AsMethod(RawKeyMethod), METH_FASTCALL | METH_KEYWORDS,
     "BytesZARVO._raw_key(self, unicode key, bytes payload) -> bytes"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
