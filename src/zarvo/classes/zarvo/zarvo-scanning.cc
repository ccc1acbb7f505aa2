// Scanning a text for the stored keys: matches and itermatches report every
// occurrence, tokenize and itertokenize cut the text at the longest keys.
// The walks run on the text's UTF-8 form (zarvodic::TextScanner) and report
// positions in characters: a compact ASCII str is its own UTF-8 and its
// offsets are its positions; other texts count the characters begun.
//
// The list forms gather a chunk of positions natively, with no Python
// object made meanwhile, then make the chunk's objects. Making them may
// run a finalizer, and the signal checks between chunks run the handlers:
// when either reloaded the object, the scan begins anew on the new
// contents (WalkWatch), so each list comes from one set of contents.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "text-scanner.h"

#include "classes/zarvo/zarvo-class.h"
#include "runtime/generator.h"
#include "runtime/native-errors.h"
#include "runtime/type-checks.h"
#include "runtime/walk-watch.h"

namespace zarvo_module {
namespace {

using zarvodic::BaseType;
using zarvodic::SizeType;

// Positions gathered natively before their objects are made.
constexpr std::size_t kChunk = 1024;

// Where a stored key ends, for the classes whose has_value is the leaf
// test: inlined into the walk.
struct LeafRule {
  const zarvodic::Dictionary *dic;
  bool operator()(BaseType index) const { return dic->has_value(index); }
};

// Any other class's rule, through its table: the payload classes' key ends
// where its separator leads on to a payload.
struct TableRule {
  ZarvoObject *self;
  bool operator()(BaseType index) const {
    return OperationsOf(self).has_value(self, index);
  }
};

// Runs work(rule) with the object's rule of key ends.
template <typename Work>
auto WithRule(ZarvoObject *self, Work &&work) {
  if (OperationsOf(self).has_value == ZarvoHasValue) {
    return work(LeafRule{&self->dct});
  }
  return work(TableRule{self});
}

// A text argument: exactly str. Unlike the older typed arguments, None is
// refused here, with the same words.
bool CheckText(PyObject *text) {
  if (text == Py_None) {
    PyErr_SetString(PyExc_TypeError,
                    "Argument 'text' has incorrect type (expected str, got "
                    "NoneType)");
    return false;
  }
  return CheckArgumentType(text, &PyUnicode_Type, "text");
}

// The UTF-8 form of a text and the character offsets of its byte offsets.
class TextBytes {
 public:
  TextBytes() : data_(nullptr), size_(0), ascii_(true), byte_(0), chars_(0) {}

  // False with an error set: a str holding a lone surrogate cannot be
  // encoded, as for every other str method of the module.
  bool Open(PyObject *text) {
    ascii_ = IsCompactAscii(text);
    Py_ssize_t size = 0;
    data_ = PyUnicode_AsUTF8AndSize(text, &size);
    size_ = static_cast<SizeType>(size);
    return data_ != nullptr;
  }

  const char *data() const { return data_; }
  SizeType size() const { return size_; }

  // The character offset of a byte offset at or after the last one asked
  // (starts only move on).
  Py_ssize_t At(SizeType byte) {
    if (ascii_) {
      return static_cast<Py_ssize_t>(byte);
    }
    chars_ += Count(byte_, byte);
    byte_ = byte;
    return chars_;
  }
  // The characters begun in [from, to).
  Py_ssize_t Count(SizeType from, SizeType to) const {
    if (ascii_) {
      return static_cast<Py_ssize_t>(to - from);
    }
    Py_ssize_t count = 0;
    for (SizeType i = from; i < to; ++i) {
      count += (static_cast<unsigned char>(data_[i]) & 0xC0) != 0x80;
    }
    return count;
  }

 private:
  const char *data_;
  SizeType size_;
  bool ascii_;
  SizeType byte_;
  Py_ssize_t chars_;
};

// A match or token: its characters, and the offset of its first byte.
struct Span {
  Py_ssize_t start;
  Py_ssize_t end;
  SizeType first_byte;
};

// The ints of character offsets, each made once while the scan passes by:
// the end of a match is the start of later ones, and starts only move on,
// so a slot per offset modulo kSlots serves every offset still wanted.
class OffsetInts {
 public:
  OffsetInts() {
    for (std::size_t i = 0; i < kSlots; ++i) {
      offsets_[i] = -1;
      ints_[i] = nullptr;
    }
  }
  ~OffsetInts() {
    for (PyObject *value : ints_) {
      Py_XDECREF(value);
    }
  }
  OffsetInts(const OffsetInts &) = delete;
  OffsetInts &operator=(const OffsetInts &) = delete;

  // A new reference; null with an error set.
  PyObject *Get(Py_ssize_t offset) {
    const std::size_t slot = static_cast<std::size_t>(offset) % kSlots;
    if (offsets_[slot] != offset) {
      PyObject *value = PyLong_FromSsize_t(offset);
      if (value == nullptr) {
        return nullptr;
      }
      Py_XSETREF(ints_[slot], value);
      offsets_[slot] = offset;
    }
    Py_INCREF(ints_[slot]);
    return ints_[slot];
  }

 private:
  static constexpr std::size_t kSlots = 256;
  Py_ssize_t offsets_[kSlots];
  PyObject *ints_[kSlots];
};

// The strs of the keys found, shared between the matches of the same key:
// a text names few keys many times. A key of ASCII characters is looked up
// by its bytes in a table of the last str made for each hash; others, and
// single characters (shared by the interpreter already), are cut anew.
class KeyStrs {
 public:
  KeyStrs() : strs_() {}
  ~KeyStrs() {
    for (PyObject *str : strs_) {
      Py_XDECREF(str);
    }
  }
  KeyStrs(const KeyStrs &) = delete;
  KeyStrs &operator=(const KeyStrs &) = delete;

  // text[span] as a new reference; null with an error set.
  PyObject *Get(PyObject *text, const char *data, const Span &span) {
    const Py_ssize_t length = span.end - span.start;
    if (length < 2) {
      return PyUnicode_Substring(text, span.start, span.end);
    }
    // As many bytes as characters: ASCII, unless the bytes say otherwise.
    const unsigned char *bytes =
        reinterpret_cast<const unsigned char *>(data) + span.first_byte;
    std::uint32_t hash = 2166136261u;
    unsigned char high_bits = 0;
    for (Py_ssize_t i = 0; i < length; ++i) {
      high_bits |= bytes[i];
      hash = (hash ^ bytes[i]) * 16777619u;
    }
    if (high_bits & 0x80) {
      return PyUnicode_Substring(text, span.start, span.end);
    }
    // Every str of the table is ASCII, its characters its bytes.
    PyObject *&slot = strs_[hash % kSlots];
    if (slot == nullptr || PyUnicode_GET_LENGTH(slot) != length ||
        std::memcmp(PyUnicode_1BYTE_DATA(slot), bytes,
                    static_cast<std::size_t>(length)) != 0) {
      PyObject *str = PyUnicode_Substring(text, span.start, span.end);
      if (str == nullptr) {
        return nullptr;
      }
      Py_XSETREF(slot, str);
    }
    Py_INCREF(slot);
    return slot;
  }

 private:
  static constexpr std::size_t kSlots = 4096;
  PyObject *strs_[kSlots];
};

// What the objects of matches are made with.
struct MatchObjects {
  OffsetInts ints;
  KeyStrs keys;
};

// (start, end, text[start:end]).
PyObject *MatchTuple(PyObject *text, const char *data, const Span &span,
                     MatchObjects *objects) {
  PyObject *key = objects->keys.Get(text, data, span);
  if (key == nullptr) {
    return nullptr;
  }
  PyObject *start = objects->ints.Get(span.start);
  PyObject *end = start != nullptr ? objects->ints.Get(span.end) : nullptr;
  PyObject *tuple = end != nullptr ? PyTuple_New(3) : nullptr;
  if (tuple == nullptr) {
    Py_DECREF(key);
    Py_XDECREF(start);
    Py_XDECREF(end);
    return nullptr;
  }
  PyTuple_SET_ITEM(tuple, 0, start);
  PyTuple_SET_ITEM(tuple, 1, end);
  PyTuple_SET_ITEM(tuple, 2, key);
  // Ints and strs hold no references: the collector need not visit the
  // tuple, as it would find itself at its first pass over it.
  PyObject_GC_UnTrack(tuple);
  return tuple;
}

// Appends the chunk's matches (with objects) or tokens (without).
bool AppendAll(PyObject *list, const std::vector<Span> &spans, PyObject *text,
               const char *data, MatchObjects *objects) {
  for (const Span &span : spans) {
    Ref item(objects != nullptr
                 ? MatchTuple(text, data, span, objects)
                 : PyUnicode_Substring(text, span.start, span.end));
    if (!item || PyList_Append(list, item.get()) < 0) {
      return false;
    }
  }
  return true;
}

// One step of a scan's gathering: the next match, or the next token.
enum class Gather { MATCHES, TOKENS };

// The span the scanner found: a match, or the token at its start, past
// which it is then moved.
template <Gather kind, typename Scanner>
Span TakeSpan(Scanner *scanner, TextBytes *text) {
  const SizeType start = scanner->start();
  SizeType end = scanner->end();
  if (kind == Gather::TOKENS) {
    if (end == start) {
      end = scanner->NextBoundary(start);
    }
    scanner->Seek(end);
  }
  const Py_ssize_t first = text->At(start);
  return Span{first, first + text->Count(start, end), start};
}

// Gathers spans until the chunk is full, the budget is spent or the text is
// over; returns the scanner's last status.
template <Gather kind, typename Scanner>
typename Scanner::Status GatherChunk(Scanner *scanner, TextBytes *text,
                                     SizeType *budget,
                                     std::vector<Span> *spans) {
  for (;;) {
    if (spans->size() == kChunk) {
      return Scanner::FOUND;
    }
    const typename Scanner::Status status = kind == Gather::MATCHES
                                                ? scanner->Next(budget)
                                                : scanner->Longest(budget);
    if (status != Scanner::FOUND) {
      return status;
    }
    spans->push_back(TakeSpan<kind>(scanner, text));
  }
}

// matches() and tokenize(): the whole scan, begun anew whenever the object
// was reloaded meanwhile.
template <Gather kind, typename Rule>
PyObject *ScanToList(ZarvoObject *self, PyObject *text_object, Rule rule) {
  std::vector<Span> spans;
  if (!RunNative([&] { spans.reserve(kChunk); })) {
    return nullptr;
  }
  WalkWatch watch(self);
  for (;;) {
    TextBytes text;
    if (!text.Open(text_object)) {
      return nullptr;
    }
    Ref result(PyList_New(0));
    if (!result) {
      return nullptr;
    }
    auto scanner =
        zarvodic::ScanText(self->dct, text.data(), text.size(), rule);
    using Scanner = decltype(scanner);
    std::unique_ptr<MatchObjects> objects;
    if (kind == Gather::MATCHES &&
        !RunNative([&] { objects.reset(new MatchObjects()); })) {
      return nullptr;
    }
    SizeType budget = WalkWatch::kSignalInterval;
    WalkCheck check = WalkCheck::GO_ON;
    typename Scanner::Status status;
    do {
      spans.clear();
      status = GatherChunk<kind>(&scanner, &text, &budget, &spans);
      if (!AppendAll(result.get(), spans, text_object, text.data(),
                     objects.get())) {
        return nullptr;
      }
      if (status == Scanner::PAUSED) {
        budget = WalkWatch::kSignalInterval;
        if (PyErr_CheckSignals() < 0) {
          return nullptr;
        }
      }
      check = watch.AfterPythonCode();
    } while (check == WalkCheck::GO_ON && status != Scanner::DONE);
    if (check == WalkCheck::FAILED) {
      return nullptr;
    }
    if (check == WalkCheck::GO_ON) {
      return result.release();
    }
  }
}

GeneratorKind itermatches_kind = {"itermatches", "ZARVO.itermatches", nullptr};
GeneratorKind itertokenize_kind = {"itertokenize", "ZARVO.itertokenize",
                                   nullptr};

// The generators' walk, one match or token per step. It reads the object's
// current dictionary at every step and checks the signals every few
// thousand transitions, across steps. After a reload it goes on in the new
// contents from where it is: itermatches with the matches at the same start
// ending after the last one it yielded, itertokenize with the token it has
// not yielded yet, walked anew.
template <Gather kind, typename Rule>
class ScanBody : public GeneratorBody {
 public:
  ScanBody(PyObject *object, PyObject *text, Rule rule)
      : object_(Ref::Borrow(object)), text_(Ref::Borrow(text)), rule_(rule),
        generation_(0), budget_(WalkWatch::kSignalInterval) {}

  PyObject *Next() override {
    ZarvoObject *self = AsZarvo(object_.get());
    if (!scanner_) {
      if (!bytes_.Open(text_.get())) {
        return nullptr;
      }
      if (kind == Gather::MATCHES) {
        objects_.reset(new MatchObjects());
      }
      scanner_.emplace(self->dct, bytes_.data(), bytes_.size(), rule_);
      generation_ = self->generation;
    }
    for (;;) {
      if (generation_ != self->generation) {
        generation_ = self->generation;
        if (kind == Gather::MATCHES) {
          scanner_->Resync();
        } else {
          scanner_->Seek(scanner_->start());
        }
      }
      const auto status = kind == Gather::MATCHES
                              ? scanner_->Next(&budget_)
                              : scanner_->Longest(&budget_);
      if (status == Scanner::DONE) {
        return nullptr;
      }
      if (status == Scanner::PAUSED) {
        budget_ = WalkWatch::kSignalInterval;
        if (PyErr_CheckSignals() < 0) {
          return nullptr;
        }
        continue;
      }
      const Span span = TakeSpan<kind>(&*scanner_, &bytes_);
      if (kind == Gather::MATCHES) {
        return MatchTuple(text_.get(), bytes_.data(), span, objects_.get());
      }
      return PyUnicode_Substring(text_.get(), span.start, span.end);
    }
  }

  int Traverse(visitproc visit, void *arg) override {
    Py_VISIT(object_.get());
    Py_VISIT(text_.get());
    return 0;
  }

 private:
  using Scanner = zarvodic::TextScanner<Rule>;

  Ref object_;
  Ref text_;
  Rule rule_;
  TextBytes bytes_;
  std::optional<Scanner> scanner_;
  std::unique_ptr<MatchObjects> objects_;
  std::uint64_t generation_;
  SizeType budget_;
};

template <Gather kind>
PyObject *NewScanGenerator(PyObject *self, PyObject *text,
                           GeneratorKind *generator_kind) {
  std::unique_ptr<GeneratorBody> body;
  const bool made = RunNative([&] {
    WithRule(AsZarvo(self), [&](auto rule) {
      body.reset(new ScanBody<kind, decltype(rule)>(self, text, rule));
      return true;
    });
  });
  if (!made) {
    return nullptr;
  }
  return NewGenerator(generator_kind, std::move(body));
}

PyObject *MatchesMethod(PyObject *self, PyObject *text) {
  if (!CheckText(text)) {
    return nullptr;
  }
  return WithRule(AsZarvo(self), [&](auto rule) {
    return ScanToList<Gather::MATCHES>(AsZarvo(self), text, rule);
  });
}

PyObject *TokenizeMethod(PyObject *self, PyObject *text) {
  if (!CheckText(text)) {
    return nullptr;
  }
  return WithRule(AsZarvo(self), [&](auto rule) {
    return ScanToList<Gather::TOKENS>(AsZarvo(self), text, rule);
  });
}

PyObject *IterMatchesMethod(PyObject *self, PyObject *text) {
  if (!CheckText(text)) {
    return nullptr;
  }
  return NewScanGenerator<Gather::MATCHES>(self, text, &itermatches_kind);
}

PyObject *IterTokenizeMethod(PyObject *self, PyObject *text) {
  if (!CheckText(text)) {
    return nullptr;
  }
  return NewScanGenerator<Gather::TOKENS>(self, text, &itertokenize_kind);
}

}  // namespace

extern const PyMethodDef kScanningMethods[] = {
    {"matches", MatchesMethod, METH_O,
     "ZARVO.matches(self, unicode text) -> list\n\n"
     "Return a list of ``(start, end, key)`` tuples, one for every key of "
     "this ZARVO that occurs in the ``text``, overlapping ones included, "
     "ordered by ``start``, then ``end``; ``text[start:end] == key``. "
     "Positions count characters. The empty key never occurs."},
    {"itermatches", IterMatchesMethod, METH_O,
     "ZARVO.itermatches(self, unicode text)\n\n"
     "Return a generator of the ``(start, end, key)`` tuples of "
     "``matches(text)``."},
    {"tokenize", TokenizeMethod, METH_O,
     "ZARVO.tokenize(self, unicode text) -> list\n\n"
     "Return the ``text`` cut into a list of tokens, from its start: at "
     "each position the longest key of this ZARVO that starts there, or one "
     "character when none does. The tokens joined give the ``text``."},
    {"itertokenize", IterTokenizeMethod, METH_O,
     "ZARVO.itertokenize(self, unicode text)\n\n"
     "Return a generator of the tokens of ``tokenize(text)``."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace zarvo_module
