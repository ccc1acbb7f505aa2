#ifndef ZARVO_CLASSES_ZARVO_ZARVO_SIMILAR_SEARCH_H
#define ZARVO_CLASSES_ZARVO_ZARVO_SIMILAR_SEARCH_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "classes/zarvo/zarvo-object.h"
#include "runtime/entry-arena.h"
#include "runtime/module-state.h"
#include "runtime/native-errors.h"
#include "runtime/py-helpers.h"
#include "runtime/type-checks.h"
#include "runtime/walk-watch.h"

namespace zarvo_module {

// The walk shared by the similar-key searches, from the root. Along the
// query, at every position whose character has an entry in the compiled
// replaces table, a branch continues with the replacement when all its
// bytes can be followed; the walk itself continues with the query's own
// character and ends at the first character that cannot be followed. A
// walk that reaches the end of the query reports its result before the
// results of its branches, and the branches come leftmost first. A
// replacement whose bytes are those of the character itself opens no
// branch: it would walk the same path again and report every key below
// it once more.
//
// A branch always continues at the query position after the replaced
// character, so even a hand-made table whose replacement text is not one
// character keeps every walk within the query and moving forward. The
// walks in progress are kept on an explicit stack, so a long query with
// many replaced positions cannot exhaust the native one.
//
// The search has two phases. The walk is native: it notes which walks
// reached the end of the query and what they found (the policy gathers
// payload texts into an arena). The Python objects are made afterwards,
// in the order the walks found them (so errors come in the order of a
// search that made them on its way), and listed in the order of the
// results. So Python code running meanwhile (making the results, a
// finalizer the allocations trigger, the struct of a record) cannot mix
// two contents in one result. The walk stops for Python code only where
// it must: the first time a walk reaches a query position, to encode its
// character and look it up in the table, and at the watch's checkpoints;
// when the object was reloaded there, it begins anew in the new contents.
//
// A Policy says what is reported:
//   static constexpr bool kBuildsText;
//     whether a result carries the variant's text; a None replacement
//     text then fails (as adding None to a str does) where a branch
//     takes it;
//   bool Gather(ZarvoObject *self, zarvodic::BaseType index,
//               EntryArena *arena, std::size_t *count, WalkWatch *watch,
//               WalkCheck *check);
//     native: whether the walk that reached the end at index found a
//     result; the payload texts it reports are added to the arena and
//     counted in *count, and *check is what the watch said on the way;
//   PyObject *Make(ZarvoObject *self, Ref text, EntryArena::Reader *texts,
//                  std::size_t count);
//     the result, from its text (null unless kBuildsText) and the next
//     count texts of the reader; a new reference, null with an error set.

namespace similar_search_detail {

// The UTF-8 form of one character of the query; UnicodeEncodeError for a
// lone surrogate.
inline PyObject *EncodeCharacter(PyObject *key, Py_ssize_t position) {
  const Py_UCS4 c = PyUnicode_READ_CHAR(key, position);
  char buffer[4];
  Py_ssize_t size;
  if (c < 0x80) {
    buffer[0] = static_cast<char>(c);
    size = 1;
  } else if (c < 0x800) {
    buffer[0] = static_cast<char>(0xC0 | (c >> 6));
    buffer[1] = static_cast<char>(0x80 | (c & 0x3F));
    size = 2;
  } else if (c >= 0xD800 && c <= 0xDFFF) {
    Ref character(PyUnicode_Substring(key, position, position + 1));
    if (!character) {
      return nullptr;
    }
    return PyUnicode_AsUTF8String(character.get());
  } else if (c < 0x10000) {
    buffer[0] = static_cast<char>(0xE0 | (c >> 12));
    buffer[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buffer[2] = static_cast<char>(0x80 | (c & 0x3F));
    size = 3;
  } else {
    buffer[0] = static_cast<char>(0xF0 | (c >> 18));
    buffer[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    buffer[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buffer[3] = static_cast<char>(0x80 | (c & 0x3F));
    size = 4;
  }
  return PyBytes_FromStringAndSize(buffer, size);
}

// The replacement of a character: null with no error when the table has
// none. The pair is checked the way the compiled form demands.
inline bool LookUpReplacement(PyObject *replace_chars, PyObject *b_step,
                              Ref *b_replace_char, Ref *u_replace_char,
                              bool *found) {
  *found = false;
  if (replace_chars == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
    return false;
  }
  if (!PyDict_Check(replace_chars)) {
    RaiseExpected("dict", replace_chars);
    return false;
  }
  Ref value = Ref::Borrow(PyDict_GetItemWithError(replace_chars, b_step));
  if (!value) {
    return !PyErr_Occurred();
  }
  if (!UnpackPair(value.get(), b_replace_char, u_replace_char)) {
    return false;
  }
  if (!CheckExactOrNone(b_replace_char->get(), &PyBytes_Type, "bytes") ||
      !CheckExactOrNone(u_replace_char->get(), &PyUnicode_Type, "unicode")) {
    return false;
  }
  *found = true;
  return true;
}

// What the walk needs of one query position, made the first time a walk
// reaches it. Bytes are followed up to their first zero byte, as the
// dictionary's transitions of a zero-terminated string always were.
struct Position {
  char step[4];  // the character's UTF-8
  std::size_t step_length;
  bool branches;    // whether the table's replacement opens a branch
  Ref replacement;  // the bytes object of its bytes
  std::size_t replacement_length;
  Ref text;  // its text: a str or None
};

// One walk: the query's own characters from the position after the one it
// replaced (the first walk: from the start), and the walks it opened.
// A walk in progress waits for the branch it opened last to be done, so
// the walks in progress are the current one and the walks it came from.
struct Walk {
  std::uint32_t parent;
  std::uint32_t first_child;
  std::uint32_t last_child;
  std::uint32_t next_sibling;
  Py_ssize_t replaced;  // the position it replaced
  Ref text;             // the replacement's text, when results carry one
  // Where it stands.
  Py_ssize_t position;
  zarvodic::BaseType index;
  bool replacement_tried;
  // What it found at the end of the query: the number of the finding (or
  // -1), the walk that found the next one, the payload texts it gathered.
  std::int64_t finding;
  std::uint32_t next_found;
  std::size_t texts;
};

constexpr std::uint32_t kNoWalk = UINT32_MAX;

}  // namespace similar_search_detail

template <typename Policy>
class SimilarSearch {
 public:
  // Allocates nothing: a search lives on the native stack.
  SimilarSearch(ZarvoObject *self, PyObject *key, PyObject *replace_chars)
      : self_(self), key_(key), replace_chars_(replace_chars),
        end_(PyUnicode_GET_LENGTH(key)), watch_(self), first_position_(0),
        failed_position_(-1) {}

  SimilarSearch(const SimilarSearch &) = delete;
  SimilarSearch &operator=(const SimilarSearch &) = delete;

  // The list of results; null with an error set.
  PyObject *Run() {
    if (!RunNative([&] { Reset(); })) {
      return nullptr;
    }
    for (;;) {
      Pause pause = Pause::FAILED;
      if (!RunNative([&] { pause = WalkOn(); })) {
        return nullptr;
      }
      WalkCheck check = WalkCheck::RESTART;
      switch (pause) {
        case Pause::DONE:
        case Pause::POSITION_FAILS:
        case Pause::NONE_TEXT:
          return Build(pause);
        case Pause::FAILED:
          return nullptr;
        case Pause::NEED_POSITION:
          if (!AddPosition()) {
            return nullptr;
          }
          check = watch_.AfterPythonCode();
          break;
        case Pause::RESTART:
          break;
      }
      if (check == WalkCheck::FAILED) {
        return nullptr;
      }
      if (check == WalkCheck::RESTART && !RunNative([&] { Reset(); })) {
        return nullptr;
      }
    }
  }

 private:
  enum class Pause {
    DONE,
    NEED_POSITION,   // a walk reached a position not yet looked up
    POSITION_FAILS,  // a walk reached the position whose lookup failed
    NONE_TEXT,       // a branch takes a replacement whose text is None
    RESTART,         // the watch saw a reload
    FAILED,          // the watch's error is set
  };

  using Position = similar_search_detail::Position;
  using Walk = similar_search_detail::Walk;
  static constexpr std::uint32_t kNoWalk = similar_search_detail::kNoWalk;

  ZarvoObject *self_;
  Policy policy_;
  PyObject *key_;
  PyObject *replace_chars_;
  const Py_ssize_t end_;
  WalkWatch watch_;
  // The positions from first_position_ on that are looked up, from
  // positions_[first_kept_] on. A walk only moves forward and the first
  // walk is below all others, so the positions it has passed are needed no
  // more.
  std::vector<Position> positions_;
  std::size_t first_kept_ = 0;
  Py_ssize_t first_position_;
  // The position after the last looked up, when its lookup failed, with
  // what it raised; -1 otherwise. No walk passes it.
  Py_ssize_t failed_position_;
  Ref error_type_;
  Ref error_value_;
  Ref error_traceback_;
  std::vector<Walk> walks_;
  std::uint32_t current_ = 0;  // the walk going on; kNoWalk when all are done
  // The findings, in the order they were found: their count, the first
  // and the last.
  std::int64_t found_ = 0;
  std::uint32_t first_found_ = kNoWalk;
  std::uint32_t last_found_ = kNoWalk;
  EntryArena arena_;
  // Scratch of TextOf.
  std::vector<std::uint32_t> chain_;
  std::string text_bytes_;
  std::vector<Py_UCS4> text_chars_;

  // Begins the search at the root of the current contents. May throw.
  void Reset() {
    positions_.clear();
    first_kept_ = 0;
    first_position_ = 0;
    failed_position_ = -1;
    error_type_.reset();
    error_value_.reset();
    error_traceback_.reset();
    walks_.clear();
    found_ = 0;
    first_found_ = kNoWalk;
    last_found_ = kNoWalk;
    arena_.Clear();
    walks_.reserve(8);
    walks_.push_back(NewWalk(kNoWalk, -1, Ref(), 0, self_->dct.root()));
    current_ = 0;
  }

  static Walk NewWalk(std::uint32_t parent, Py_ssize_t replaced, Ref text,
                      Py_ssize_t position, zarvodic::BaseType index) {
    return Walk{parent,   kNoWalk, kNoWalk, kNoWalk, replaced, std::move(text),
                position, index,   false,   -1,      kNoWalk,  0};
  }

  bool Follow(const char *bytes, std::size_t length,
              zarvodic::BaseType *index) const {
    return self_->dct.Follow(bytes, length, index);
  }

  std::size_t KnownPositions() const {
    return positions_.size() - first_kept_;
  }

  // Goes on with the walks until they are all done or one needs Python.
  // May throw.
  Pause WalkOn() {
    while (current_ != kNoWalk) {
      const WalkCheck check = watch_.Step();
      if (check != WalkCheck::GO_ON) {
        return check == WalkCheck::RESTART ? Pause::RESTART : Pause::FAILED;
      }
      Walk &walk = walks_[current_];
      if (walk.position >= end_) {
        const Pause pause = EndWalk();
        if (pause != Pause::DONE) {
          return pause;
        }
        continue;
      }
      const Py_ssize_t known =
          first_position_ + static_cast<Py_ssize_t>(KnownPositions());
      if (walk.position == known) {
        return known == failed_position_ ? Pause::POSITION_FAILS
                                         : Pause::NEED_POSITION;
      }
      const Position &position =
          positions_[first_kept_ + static_cast<std::size_t>(walk.position -
                                                            first_position_)];
      if (!walk.replacement_tried) {
        walk.replacement_tried = true;
        zarvodic::BaseType next = walk.index;
        if (position.branches &&
            Follow(PyBytes_AS_STRING(position.replacement.get()),
                   position.replacement_length, &next)) {
          if (Policy::kBuildsText && position.text.get() == Py_None) {
            return Pause::NONE_TEXT;
          }
          // walk is not used after this: OpenBranch may move the walks.
          OpenBranch(walk.position, position.text.get(), next);
          continue;
        }
      }
      if (Follow(position.step, position.step_length, &walk.index)) {
        ++walk.position;
        walk.replacement_tried = false;
        if (current_ == 0) {
          DropPositionsBefore(walk.position);
        }
        continue;
      }
      current_ = walk.parent;
    }
    return Pause::DONE;
  }

  // Forgets the positions before position, in batches, so that the kept
  // ones move seldom.
  void DropPositionsBefore(Py_ssize_t position) {
    const std::size_t passed =
        std::min(KnownPositions(),
                 static_cast<std::size_t>(position - first_position_));
    first_kept_ += passed;
    first_position_ += static_cast<Py_ssize_t>(passed);
    if (first_kept_ >= 64 && 2 * first_kept_ >= positions_.size()) {
      positions_.erase(positions_.begin(),
                       positions_.begin() +
                           static_cast<std::ptrdiff_t>(first_kept_));
      first_kept_ = 0;
    }
  }

  // The current walk opens a branch replacing its position; the branch
  // goes on from there.
  void OpenBranch(Py_ssize_t replaced, PyObject *text,
                  zarvodic::BaseType index) {
    if (walks_.size() >= kNoWalk) {
      throw std::length_error("too many branches");
    }
    const std::uint32_t id = static_cast<std::uint32_t>(walks_.size());
    walks_.push_back(NewWalk(current_, replaced,
                             Policy::kBuildsText ? Ref::Borrow(text) : Ref(),
                             replaced + 1, index));
    Walk &opener = walks_[current_];
    if (opener.last_child == kNoWalk) {
      opener.first_child = id;
    } else {
      walks_[opener.last_child].next_sibling = id;
    }
    opener.last_child = id;
    current_ = id;
  }

  // The current walk reached the end of the query. DONE, or what the watch
  // said while the policy gathered.
  Pause EndWalk() {
    Walk &walk = walks_[current_];
    WalkCheck check = WalkCheck::GO_ON;
    if (policy_.Gather(self_, walk.index, &arena_, &walk.texts, &watch_,
                       &check)) {
      walk.finding = found_++;
      if (last_found_ == kNoWalk) {
        first_found_ = current_;
      } else {
        walks_[last_found_].next_found = current_;
      }
      last_found_ = current_;
    }
    if (check != WalkCheck::GO_ON) {
      return check == WalkCheck::RESTART ? Pause::RESTART : Pause::FAILED;
    }
    current_ = walk.parent;
    return Pause::DONE;
  }

  // Looks up the position after the known ones. A failed lookup is kept to
  // be raised when a walk reaches the position: false only when there was
  // no memory to keep it.
  bool AddPosition() {
    const Py_ssize_t at =
        first_position_ + static_cast<Py_ssize_t>(KnownPositions());
    Ref b_step(similar_search_detail::EncodeCharacter(key_, at));
    Ref b_replace_char;
    Ref u_replace_char;
    bool found = false;
    bool looked_up = b_step && similar_search_detail::LookUpReplacement(
                                   replace_chars_, b_step.get(),
                                   &b_replace_char, &u_replace_char, &found);
    if (looked_up && found && b_replace_char.get() == Py_None) {
      RaiseNoneBytes();
      looked_up = false;
    }
#if PY_VERSION_HEX < 0x030C0000
    if (looked_up && found && u_replace_char.get() != Py_None &&
        PyUnicode_READY(u_replace_char.get()) < 0) {
      looked_up = false;
    }
#endif
    if (!looked_up) {
      PyObject *type;
      PyObject *value;
      PyObject *traceback;
      PyErr_Fetch(&type, &value, &traceback);
      error_type_ = Ref(type);
      error_value_ = Ref(value);
      error_traceback_ = Ref(traceback);
      failed_position_ = at;
      return true;
    }
    Position position{{}, 0, false, Ref(), 0, Ref()};
    // The UTF-8 of one character: at most 4 bytes.
    position.step_length = std::strlen(PyBytes_AS_STRING(b_step.get()));
    std::memcpy(position.step, PyBytes_AS_STRING(b_step.get()),
                position.step_length);
    if (found) {
      const char *replacement = PyBytes_AS_STRING(b_replace_char.get());
      position.replacement_length = std::strlen(replacement);
      position.branches =
          position.replacement_length != position.step_length ||
          std::memcmp(replacement, position.step, position.step_length) != 0;
      position.replacement = std::move(b_replace_char);
      position.text = std::move(u_replace_char);
    }
    return RunNative([&] {
      if (positions_.empty()) {
        positions_.reserve(
            static_cast<std::size_t>(std::min<Py_ssize_t>(end_, 32)));
      }
      positions_.push_back(std::move(position));
    });
  }

  // The results: made in the order they were found, listed in the order
  // of the walks that found them. When the walk stopped at an error, it is
  // raised after the results found before it were made.
  PyObject *Build(Pause pause) {
    const Py_ssize_t count = static_cast<Py_ssize_t>(found_);
    Ref made(PyList_New(count));
    if (!made) {
      return nullptr;
    }
    EntryArena::Reader texts(arena_);
    Py_ssize_t i = 0;
    for (std::uint32_t walk = first_found_; walk != kNoWalk;
         walk = walks_[walk].next_found) {
      Ref text;
      if (Policy::kBuildsText) {
        text = Ref(TextOf(walk));
        if (!text) {
          return nullptr;
        }
      }
      PyObject *result =
          policy_.Make(self_, std::move(text), &texts, walks_[walk].texts);
      if (result == nullptr) {
        return nullptr;
      }
      PyList_SET_ITEM(made.get(), i++, result);
    }
    if (pause == Pause::POSITION_FAILS) {
      PyErr_Restore(error_type_.release(), error_value_.release(),
                    error_traceback_.release());
      return nullptr;
    }
    if (pause == Pause::NONE_TEXT) {
      // The error of the text the branch would have built.
      Ref sum(PyNumber_Add(names.empty_str, Py_None));
      return nullptr;
    }
    // Found in the order of the results already, as when no branch found
    // anything before the walks that opened it.
    Py_ssize_t next = 0;
    bool in_order = true;
    InPreorder([&](std::int64_t finding) {
      in_order = in_order && finding == next++;
    });
    if (in_order) {
      return made.release();
    }
    Ref results(PyList_New(count));
    if (!results) {
      return nullptr;
    }
    next = 0;
    InPreorder([&](std::int64_t finding) {
      const Py_ssize_t from = static_cast<Py_ssize_t>(finding);
      PyList_SET_ITEM(results.get(), next++,
                      PyList_GET_ITEM(made.get(), from));
      PyList_SET_ITEM(made.get(), from, nullptr);
    });
    return results.release();
  }

  // Calls visit with every finding in the order of the results: the walks
  // in preorder, each walk's result before its branches'.
  template <typename Visit>
  void InPreorder(Visit visit) const {
    std::uint32_t walk = 0;
    for (;;) {
      if (walks_[walk].finding >= 0) {
        visit(walks_[walk].finding);
      }
      if (walks_[walk].first_child != kNoWalk) {
        walk = walks_[walk].first_child;
        continue;
      }
      while (walks_[walk].next_sibling == kNoWalk) {
        walk = walks_[walk].parent;
        if (walk == kNoWalk) {
          return;
        }
      }
      walk = walks_[walk].next_sibling;
    }
  }

  // The text of the variant a walk followed: the query with every position
  // that it and the walks it came from replaced given the replacement's
  // text. A new reference, null with an error set.
  PyObject *TextOf(std::uint32_t walk) {
    bool one_byte = PyUnicode_KIND(key_) == PyUnicode_1BYTE_KIND;
    Py_ssize_t length = end_;
    if (!RunNative([&] {
          chain_.clear();
          for (; walks_[walk].parent != kNoWalk; walk = walks_[walk].parent) {
            chain_.push_back(walk);
          }
        })) {
      return nullptr;
    }
    if (chain_.empty()) {
      return Ref::Borrow(key_).release();
    }
    for (const std::uint32_t id : chain_) {
      PyObject *text = walks_[id].text.get();
      one_byte = one_byte && PyUnicode_KIND(text) == PyUnicode_1BYTE_KIND;
      length += PyUnicode_GET_LENGTH(text) - 1;
    }
    if (one_byte) {
      if (!RunNative([&] { FillText(&text_bytes_); })) {
        return nullptr;
      }
      return PyUnicode_FromKindAndData(PyUnicode_1BYTE_KIND,
                                       text_bytes_.data(), length);
    }
    if (!RunNative([&] { FillText(&text_chars_); })) {
      return nullptr;
    }
    return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, text_chars_.data(),
                                     length);
  }

  // Copies the pieces of a variant into buffer, walking chain_ from the
  // first replacement: one-byte characters into a string (all pieces are
  // of that kind then), any characters into code points otherwise.
  static void Append(std::string *buffer, PyObject *text, Py_ssize_t from,
                     Py_ssize_t to) {
    const char *chars =
        reinterpret_cast<const char *>(PyUnicode_1BYTE_DATA(text));
    buffer->append(chars + from, chars + to);
  }
  static void Append(std::vector<Py_UCS4> *buffer, PyObject *text,
                     Py_ssize_t from, Py_ssize_t to) {
    const int kind = PyUnicode_KIND(text);
    const void *chars = PyUnicode_DATA(text);
    for (Py_ssize_t i = from; i < to; ++i) {
      buffer->push_back(PyUnicode_READ(kind, chars, i));
    }
  }
  template <typename Buffer>
  void FillText(Buffer *buffer) {
    buffer->clear();
    Py_ssize_t from = 0;
    for (auto id = chain_.rbegin(); id != chain_.rend(); ++id) {
      const Walk &replacing = walks_[*id];
      Append(buffer, key_, from, replacing.replaced);
      Append(buffer, replacing.text.get(), 0,
             PyUnicode_GET_LENGTH(replacing.text.get()));
      from = replacing.replaced + 1;
    }
    Append(buffer, key_, from, end_);
  }
};

// The results of a search from the root for key with the compiled
// replaces table; null with an error set.
template <typename Policy>
PyObject *SearchSimilar(ZarvoObject *self, PyObject *key,
                        PyObject *replace_chars) {
  SimilarSearch<Policy> search(self, key, replace_chars);
  return search.Run();
}

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_ZARVO_ZARVO_SIMILAR_SEARCH_H
