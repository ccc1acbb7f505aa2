// ZARVO.fromsorted and ZARVO.fromsortedfile: builds from keys in byte
// order that are never all held at once, neither as objects nor copied.
// Keys go to the automaton builder a batch at a time with the interpreter
// lock released; only the automaton and then the double array stay.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zarvo-builder.h"

#include "classes/completion/completion-class.h"
#include "classes/int/int-class.h"
#include "classes/int/int-completion-class.h"
#include "classes/payload/bytes-class.h"
#include "classes/zarvo/zarvo-class.h"
#include "runtime/lock-release.h"
#include "runtime/py-helpers.h"
#include "runtime/type-checks.h"

namespace zarvo_module {
namespace {

// Why a key was refused, and where.
enum class Refusal { NONE, EMPTY, ZERO_BYTE, ORDER };

struct Refused {
  Refusal why = Refusal::NONE;
  unsigned long long position = 0;
};

// Inserts one key with value 0, or tells why it cannot be: the builder
// refuses the same keys, without saying which reason holds.
Refusal InsertSorted(zarvodic::ZarvoBuilder *builder, const char *key,
                     std::size_t length) {
  if (length == 0) {
    return Refusal::EMPTY;
  }
  if (std::memchr(key, '\0', length) != nullptr) {
    return Refusal::ZERO_BYTE;
  }
  return builder->Insert(key, static_cast<zarvodic::SizeType>(length), 0)
             ? Refusal::NONE
             : Refusal::ORDER;
}

bool RaiseRefused(const char *method, const char *unit, const Refused &r) {
  const char *reason = r.why == Refusal::EMPTY       ? "is an empty key"
                       : r.why == Refusal::ZERO_BYTE ? "holds a zero byte"
                                                     : "is below the one "
                                                       "before it (the keys "
                                                       "must be in byte "
                                                       "order)";
  PyErr_Format(PyExc_ValueError, "%s: %s %llu %s", method, unit, r.position,
               reason);
  return false;
}

// The classes that store keys alone; the others store values or payloads
// in their keys, which sorted keys do not give.
bool CheckKeysClass(PyObject *cls, const char *method) {
  if (!PyType_Check(cls) ||
      !PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(cls), ZarvoType()) ||
      PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(cls),
                       IntZarvoType()) ||
      PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(cls),
                       IntCompletionType()) ||
      PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(cls), BytesType())) {
    PyErr_Format(PyExc_TypeError,
                 "%s builds ZARVO and CompletionZARVO (and their "
                 "subclasses) only",
                 method);
    return false;
  }
  return true;
}

// A new, empty instance of cls, built from the keys insert_all gives.
template <typename InsertAllKeys>
PyObject *NewBuilt(PyObject *cls, InsertAllKeys insert_all) {
  Ref object(PyObject_CallNoArgs(cls));
  if (!object) {
    return nullptr;
  }
  if (!PyObject_TypeCheck(object.get(), ZarvoType())) {
    PyErr_Format(PyExc_TypeError, "%R() did not return a ZARVO", cls);
    return nullptr;
  }
  ZarvoObject *self = AsZarvo(object.get());
  if (!BuildZarvo(self, insert_all)) {
    return nullptr;
  }
  if (PyObject_TypeCheck(object.get(), CompletionType()) &&
      !BuildCompletionGuide(object.get())) {
    return nullptr;
  }
  return object.release();
}

// Keys of one batch, copied: the items they came from are dropped at once.
class KeyBatch {
 public:
  enum { MAX_KEYS = 4096, MAX_BYTES = 1 << 20 };

  bool full() const {
    return lengths_.size() >= MAX_KEYS || bytes_.size() >= MAX_BYTES;
  }
  bool empty() const { return lengths_.empty(); }
  void Add(const char *data, std::size_t length) {
    bytes_.insert(bytes_.end(), data, data + length);
    lengths_.push_back(length);
  }
  // Inserts the batch; on a refusal, r tells why and at which key, counted
  // from first.
  void InsertInto(zarvodic::ZarvoBuilder *builder, unsigned long long first,
                  Refused *r) {
    const char *key = bytes_.data();
    for (std::size_t i = 0; i < lengths_.size(); ++i) {
      const Refusal why = InsertSorted(builder, key, lengths_[i]);
      if (why != Refusal::NONE) {
        r->why = why;
        r->position = first + i;
        return;
      }
      key += lengths_[i];
    }
    bytes_.clear();
    lengths_.clear();
  }
  std::size_t size() const { return lengths_.size(); }

 private:
  std::vector<char> bytes_;
  std::vector<std::size_t> lengths_;
};

bool InsertSortedItems(PyObject *iterable, zarvodic::ZarvoBuilder *builder) {
  static const char METHOD[] = "fromsorted";
  Ref iterator(PyObject_GetIter(iterable));
  if (!iterator) {
    return false;
  }
  KeyBatch batch;
  unsigned long long first = 0;
  Refused refused;
  for (bool more = true; more;) {
    while (!batch.full()) {
      Ref item(PyIter_Next(iterator.get()));
      if (!item) {
        if (PyErr_Occurred()) {
          return false;
        }
        more = false;
        break;
      }
      PyObject *key = item.get();
      if (PyBytes_Check(key)) {
        batch.Add(PyBytes_AS_STRING(key),
                  static_cast<std::size_t>(PyBytes_GET_SIZE(key)));
      } else if (PyUnicode_Check(key)) {
        Py_ssize_t size = 0;
        const char *data = PyUnicode_AsUTF8AndSize(key, &size);
        if (data == nullptr) {
          return false;
        }
        batch.Add(data, static_cast<std::size_t>(size));
      } else {
        PyErr_Format(PyExc_TypeError,
                     "%s: item %llu is %.100s, not bytes or str", METHOD,
                     first + batch.size(), Py_TYPE(key)->tp_name);
        return false;
      }
    }
    if (batch.empty()) {
      break;
    }
    const unsigned long long count = batch.size();
    {
      LockRelease unlocked;
      batch.InsertInto(builder, first, &refused);
    }
    if (refused.why != Refusal::NONE) {
      return RaiseRefused(METHOD, "item", refused);
    }
    first += count;
  }
  return true;
}

// Splits a file's bytes into lines (LF or CRLF; the last line may lack its
// end) and inserts each as a key.
class SortedLines {
 public:
  explicit SortedLines(zarvodic::ZarvoBuilder *builder) : builder_(builder) {}

  const Refused &refused() const { return refused_; }

  // False once a line was refused.
  bool Add(const char *data, std::size_t size) {
    const char *end = data + size;
    while (data != end) {
      const char *newline =
          static_cast<const char *>(std::memchr(data, '\n', end - data));
      if (newline == nullptr) {
        pending_.append(data, end);
        return true;
      }
      bool ok;
      if (pending_.empty()) {
        ok = Line(data, static_cast<std::size_t>(newline - data));
      } else {
        pending_.append(data, newline);
        ok = Line(pending_.data(), pending_.size());
        pending_.clear();
      }
      if (!ok) {
        return false;
      }
      data = newline + 1;
    }
    return true;
  }

  bool Finish() {
    return pending_.empty() || Line(pending_.data(), pending_.size());
  }

 private:
  zarvodic::ZarvoBuilder *builder_;
  std::string pending_;
  unsigned long long line_ = 0;
  Refused refused_;

  bool Line(const char *data, std::size_t length) {
    ++line_;
    if (length != 0 && data[length - 1] == '\r') {
      --length;
    }
    const Refusal why = InsertSorted(builder_, data, length);
    if (why == Refusal::NONE) {
      return true;
    }
    refused_.why = why;
    refused_.position = line_;
    return false;
  }
};

// Reads the file a block at a time with the lock released, taking it back
// between blocks to run signal handlers.
// path is the path as given, for errors, and encoded its file system
// form.
bool InsertSortedFile(PyObject *path, PyObject *encoded,
                      zarvodic::ZarvoBuilder *builder) {
  std::FILE *file = nullptr;
  {
    LockRelease unlocked;
    file = std::fopen(PyBytes_AS_STRING(encoded), "rb");
  }
  if (file == nullptr) {
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
    return false;
  }
  struct Closer {
    std::FILE *file;
    ~Closer() { std::fclose(file); }
  } closer{file};
  if (std::fseek(file, 0, SEEK_END) == 0) {
    const long size = std::ftell(file);
    if (size > 0) {
      builder->set_expected_bytes(static_cast<zarvodic::SizeType>(size));
    }
    std::rewind(file);
  }
  SortedLines lines(builder);
  std::vector<char> block(1 << 20);
  bool failed_read = false;
  bool refused = false;
  bool done = false;
  {
    LockRelease unlocked;
    for (unsigned blocks = 1; !done; ++blocks) {
      const std::size_t got = std::fread(block.data(), 1, block.size(), file);
      if (got != 0 && !lines.Add(block.data(), got)) {
        refused = true;
        break;
      }
      if (got < block.size()) {
        failed_read = std::ferror(file) != 0;
        done = true;
      }
      if (blocks % 16 == 0 && !unlocked.CheckSignals()) {
        return false;
      }
    }
    if (!refused && !failed_read) {
      refused = !lines.Finish();
    }
  }
  if (failed_read) {
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
    return false;
  }
  if (refused) {
    return RaiseRefused("fromsortedfile", "line", lines.refused());
  }
  return true;
}

PyObject *FromSortedMethod(PyObject *cls, PyObject *keys) {
  if (!CheckKeysClass(cls, "fromsorted")) {
    return nullptr;
  }
  return NewBuilt(cls, [keys](zarvodic::ZarvoBuilder *builder) {
    if (PyList_CheckExact(keys)) {
      builder->set_expected_bytes(ListKeyBytes(keys));
    }
    return InsertSortedItems(keys, builder);
  });
}

PyObject *FromSortedFileMethod(PyObject *cls, PyObject *path) {
  if (!CheckKeysClass(cls, "fromsortedfile")) {
    return nullptr;
  }
  PyObject *encoded = nullptr;
  if (!PyUnicode_FSConverter(path, &encoded)) {
    return nullptr;
  }
  Ref encoded_path(encoded);
  return NewBuilt(cls, [path, &encoded_path](zarvodic::ZarvoBuilder *builder) {
    return InsertSortedFile(path, encoded_path.get(), builder);
  });
}

}  // namespace

extern const PyMethodDef kSortedBuildMethods[] = {
    {"fromsorted", FromSortedMethod, METH_O | METH_CLASS,
     "ZARVO.fromsorted(type cls, keys)\n\n"
     "Build from ``keys``, an iterable of bytes (or str, stored as\n"
     "UTF-8) in ascending byte order, without holding them: each key is\n"
     "dropped once the automaton has it. A repeated key is stored once.\n"
     "Raises ValueError naming the first item that is out of order,\n"
     "empty or holds a zero byte."},
    {"fromsortedfile", FromSortedFileMethod, METH_O | METH_CLASS,
     "ZARVO.fromsortedfile(type cls, path)\n\n"
     "Build from the file at ``path``, one key per line (LF or CRLF),\n"
     "the lines in ascending byte order (as 'LC_ALL=C sort' gives). The\n"
     "file is read natively a block at a time, never held whole. Raises\n"
     "ValueError naming the first line that is out of order, empty or\n"
     "holds a zero byte."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
