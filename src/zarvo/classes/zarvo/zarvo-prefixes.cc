// The stored keys that are prefixes of a given key: one dictionary
// transition and one stored-key test per key byte. The lists are made
// after the walk, from the ends it noted.

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "classes/zarvo/zarvo-class.h"
#include "runtime/generator.h"
#include "runtime/module-state.h"
#include "runtime/native-errors.h"
#include "runtime/type-checks.h"

namespace zarvo_module {
namespace {

PyObject *PrefixesMethod(PyObject *self, PyObject *key);
PyObject *BPrefixesMethod(PyObject *self, PyObject *b_key);

// Decodes one reported prefix: bytes directly, anything an override put in
// its list through its own decode("utf8").
PyObject *DecodePrefix(PyObject *item) {
  if (PyBytes_CheckExact(item)) {
    return PyUnicode_DecodeUTF8(PyBytes_AS_STRING(item),
                                PyBytes_GET_SIZE(item), "strict");
  }
  return PyObject_CallMethodOneArg(item, names.decode, names.utf8);
}

PyObject *PrefixesMethod(PyObject *self, PyObject *key) {
  if (!CheckArgumentType(key, &PyUnicode_Type, "key")) {
    return nullptr;
  }
  return ZarvoPrefixes(AsZarvo(self), key, false);
}

PyObject *BPrefixesMethod(PyObject *self, PyObject *b_key) {
  if (!CheckArgumentType(b_key, &PyBytes_Type, "b_key")) {
    return nullptr;
  }
  return ZarvoBPrefixes(AsZarvo(self), ByteKey::FromBytesOrNone(b_key), false);
}

GeneratorKind iterprefixes_kind = {"iterprefixes", "ZARVO.iterprefixes",
                                   nullptr};

// The walk of b_prefixes, one reported key per step. It keeps its own index
// and position and reads the object's current dictionary at every step;
// after a reload it follows the bytes it has passed anew in the new
// contents, so it goes on with the new contents' prefixes longer than the
// last one it reported.
class IterPrefixesBody : public GeneratorBody {
 public:
  IterPrefixesBody(PyObject *object, PyObject *key)
      : object_(Ref::Borrow(object)), key_(Ref::Borrow(key)), index_(0),
        position_(1), generation_(AsZarvo(object)->generation),
        started_(false) {}

  PyObject *Next() override {
    if (!started_) {
      started_ = true;
      if (key_.get() == Py_None) {
        return RaiseNoneEncode();
      }
    }
    Py_ssize_t size;
    const char *data = PyUnicode_AsUTF8AndSize(key_.get(), &size);
    if (data == nullptr) {
      return nullptr;
    }
    ZarvoObject *self = AsZarvo(object_.get());
    if (generation_ != self->generation && position_ <= size) {
      generation_ = self->generation;
      index_ = self->dct.root();
      if (!self->dct.Follow(
              data, static_cast<zarvodic::SizeType>(position_ - 1), &index_)) {
        position_ = size + 1;
        return nullptr;
      }
    }
    while (position_ <= size) {
      if (!self->dct.Follow(data[position_ - 1], &index_)) {
        position_ = size + 1;
        return nullptr;
      }
      const Py_ssize_t length = position_++;
      if (OperationsOf(self).has_value(self, index_)) {
        return PyUnicode_DecodeUTF8(data, length, "strict");
      }
    }
    return nullptr;
  }

  int Traverse(visitproc visit, void *arg) override {
    Py_VISIT(object_.get());
    Py_VISIT(key_.get());
    return 0;
  }

 private:
  Ref object_;
  Ref key_;
  zarvodic::BaseType index_;
  Py_ssize_t position_;
  std::uint64_t generation_;
  bool started_;
};

PyObject *IterPrefixesMethod(PyObject *self, PyObject *key) {
  if (!CheckArgumentType(key, &PyUnicode_Type, "key")) {
    return nullptr;
  }
  std::unique_ptr<GeneratorBody> body;
  try {
    body.reset(new IterPrefixesBody(self, key));
  } catch (const std::bad_alloc &) {
    return PyErr_NoMemory();
  }
  return NewGenerator(&iterprefixes_kind, std::move(body));
}

// The ends of the stored prefixes of a key, found by a native walk before
// any Python object is made of them. The first few lie on the stack, so a
// query with few results allocates nothing for them.
class PrefixEnds {
 public:
  struct End {
    Py_ssize_t bytes;       // the prefix's length in bytes
    Py_ssize_t characters;  // the characters begun in it
  };

  PrefixEnds() : count_(0) {}

  // False with MemoryError set.
  bool Add(End end) {
    if (count_ < kOnStack) {
      on_stack_[count_++] = end;
      return true;
    }
    if (!RunNative([&] { more_.push_back(end); })) {
      return false;
    }
    ++count_;
    return true;
  }

  Py_ssize_t size() const { return count_; }
  const End &operator[](Py_ssize_t i) const {
    return i < kOnStack ? on_stack_[i]
                        : more_[static_cast<std::size_t>(i - kOnStack)];
  }

 private:
  static constexpr Py_ssize_t kOnStack = 32;
  End on_stack_[kOnStack];
  std::vector<End> more_;
  Py_ssize_t count_;
};

// Follows bytes from the root, noting where a stored key ends. The walk is
// native and one transition per byte, as long as the key.
bool FindPrefixEnds(ZarvoObject *self, const char *data, Py_ssize_t size,
                    PrefixEnds *ends) {
  zarvodic::BaseType index = self->dct.root();
  Py_ssize_t characters = 0;
  for (Py_ssize_t position = 1; position <= size; ++position) {
    const unsigned char byte = static_cast<unsigned char>(data[position - 1]);
    if (!self->dct.Follow(static_cast<char>(byte), &index)) {
      break;
    }
    if ((byte & 0xC0) != 0x80) {
      ++characters;
    }
    if (OperationsOf(self).has_value(self, index) &&
        !ends->Add(PrefixEnds::End{position, characters})) {
      return false;
    }
  }
  return true;
}

// prefixes when b_prefixes is the native walk: each reported prefix is cut
// from the key itself, with no bytes object in between. A prefix ending
// inside a character (a stored bytes key may) is decoded instead, which
// raises the UnicodeDecodeError that decoding its bytes raises.
PyObject *StrPrefixes(ZarvoObject *self, PyObject *key, const char *data,
                      Py_ssize_t size) {
  PrefixEnds ends;
  if (!FindPrefixEnds(self, data, size, &ends)) {
    return nullptr;
  }
  Ref result(PyList_New(ends.size()));
  if (!result) {
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < ends.size(); ++i) {
    const Py_ssize_t position = ends[i].bytes;
    const bool ends_character =
        position == size ||
        (static_cast<unsigned char>(data[position]) & 0xC0) != 0x80;
    PyObject *prefix = ends_character
                           ? PyUnicode_Substring(key, 0, ends[i].characters)
                           : PyUnicode_DecodeUTF8(data, position, "strict");
    if (prefix == nullptr) {
      return nullptr;
    }
    PyList_SET_ITEM(result.get(), i, prefix);
  }
  return result.release();
}

}  // namespace

PyObject *ZarvoBPrefixes(ZarvoObject *self, const ByteKey &b_key,
                         bool dispatch) {
  if (dispatch) {
    Override override;
    if (!override.Find(self, names.b_prefixes, BPrefixesMethod)) {
      return nullptr;
    }
    if (override.method() != nullptr) {
      Ref key_object(b_key.NewObject());
      if (!key_object) {
        return nullptr;
      }
      PyObject *argument = key_object.get();
      return CheckListResult(override.Call(&argument, 1));
    }
  }
  if (b_key.is_none()) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' is not iterable");
    return nullptr;
  }
  const char *data = b_key.data();
  PrefixEnds ends;
  if (!FindPrefixEnds(self, data, b_key.size(), &ends)) {
    return nullptr;
  }
  Ref result(PyList_New(ends.size()));
  if (!result) {
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < ends.size(); ++i) {
    PyObject *prefix = PyBytes_FromStringAndSize(data, ends[i].bytes);
    if (prefix == nullptr) {
      return nullptr;
    }
    PyList_SET_ITEM(result.get(), i, prefix);
  }
  return result.release();
}

PyObject *ZarvoPrefixes(ZarvoObject *self, PyObject *key, bool dispatch) {
  if (dispatch) {
    Override override;
    if (!override.Find(self, names.prefixes, PrefixesMethod)) {
      return nullptr;
    }
    if (override.method() != nullptr) {
      return CheckListResult(override.Call(&key, 1));
    }
  }
  if (key == Py_None) {
    return RaiseNoneEncode();
  }
  Py_ssize_t size;
  const char *data = PyUnicode_AsUTF8AndSize(key, &size);
  if (data == nullptr) {
    return nullptr;
  }
  if (OperationsOf(self).b_prefixes == ZarvoBPrefixes) {
    Override b_prefixes_override;
    if (!b_prefixes_override.Find(self, names.b_prefixes, BPrefixesMethod)) {
      return nullptr;
    }
    if (b_prefixes_override.method() == nullptr) {
      return StrPrefixes(self, key, data, size);
    }
  }
  Ref b_prefixes(OperationsOf(self).b_prefixes(
      self, ByteKey::FromBuffer(data, size), true));
  if (!b_prefixes) {
    return nullptr;
  }
  if (b_prefixes.get() == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
    return nullptr;
  }
  Ref result(PyList_New(0));
  if (!result) {
    return nullptr;
  }
  // An override's items may run code that changes its list; read the size
  // and hold each item anew.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(b_prefixes.get()); ++i) {
    Ref item = Ref::Borrow(PyList_GET_ITEM(b_prefixes.get(), i));
    Ref decoded(DecodePrefix(item.get()));
    if (!decoded || PyList_Append(result.get(), decoded.get()) < 0) {
      return nullptr;
    }
  }
  return result.release();
}

extern const PyMethodDef kPrefixQueryMethods[] = {
    {"prefixes", PrefixesMethod, METH_O,
     "ZARVO.prefixes(self, unicode key) -> list\n\n"
     "Return a list with keys of this ZARVO that are prefixes of the "
     "``key``."},
    {"b_prefixes", BPrefixesMethod, METH_O,
     "ZARVO.b_prefixes(self, bytes b_key) -> list"},
    {"iterprefixes", IterPrefixesMethod, METH_O,
     "ZARVO.iterprefixes(self, unicode key)\n\n"
     "Return a generator with keys of this ZARVO that are prefixes of the "
     "``key``."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
