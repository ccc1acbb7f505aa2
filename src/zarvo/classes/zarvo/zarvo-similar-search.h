#ifndef ZARVO_CLASSES_ZARVO_ZARVO_SIMILAR_SEARCH_H
#define ZARVO_CLASSES_ZARVO_ZARVO_SIMILAR_SEARCH_H

#include <cstdint>
#include <deque>
#include <memory>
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
  std::string step;         // the character's UTF-8
  bool branches;            // whether the table's replacement opens one
  std::string replacement;  // its bytes
  Ref text;                 // its text: a str or None
};

// One walk: the query's own characters from the position after the one it
// replaced (the first walk: from the start), and the walks it opened.
struct Walk {
  std::uint32_t parent;
  std::uint32_t first_child;
  std::uint32_t last_child;
  std::uint32_t next_sibling;
  std::int64_t finding;  // what it found at the end of the query, or -1
  Py_ssize_t replaced;   // the position it replaced
  Ref text;              // the replacement's text, when results carry one
};

constexpr std::uint32_t kNoWalk = UINT32_MAX;

// A walk in progress.
struct Frame {
  std::uint32_t walk;
  Py_ssize_t position;
  zarvodic::BaseType index;
  bool replacement_tried;
};

// A walk's result, noted natively.
struct Finding {
  std::uint32_t walk;
  std::size_t texts;  // the payload texts it added to the arena
};

}  // namespace similar_search_detail

template <typename Policy>
class SimilarSearch {
 public:
  SimilarSearch(ZarvoObject *self, Policy policy, PyObject *key,
                PyObject *replace_chars)
      : self_(self), policy_(std::move(policy)), key_(key),
        replace_chars_(replace_chars), end_(PyUnicode_GET_LENGTH(key)),
        watch_(self), first_position_(0), failed_position_(-1) {}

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
  using Frame = similar_search_detail::Frame;
  using Finding = similar_search_detail::Finding;
  static constexpr std::uint32_t kNoWalk = similar_search_detail::kNoWalk;

  ZarvoObject *self_;
  Policy policy_;
  PyObject *key_;
  PyObject *replace_chars_;
  const Py_ssize_t end_;
  WalkWatch watch_;
  // The positions from first_position_ on that are looked up. A walk only
  // moves forward and the first walk is below all others, so the positions
  // it has passed are needed no more.
  std::deque<Position> positions_;
  Py_ssize_t first_position_;
  // The position after the last looked up, when its lookup failed, with
  // what it raised; -1 otherwise. No walk passes it.
  Py_ssize_t failed_position_;
  Ref error_type_;
  Ref error_value_;
  Ref error_traceback_;
  std::vector<Walk> walks_;
  std::vector<Frame> frames_;
  std::vector<Finding> findings_;
  EntryArena arena_;
  // Scratch of TextOf.
  std::vector<std::uint32_t> chain_;
  std::string text_bytes_;
  std::vector<Py_UCS4> text_chars_;

  // Begins the search at the root of the current contents. May throw.
  void Reset() {
    positions_.clear();
    first_position_ = 0;
    failed_position_ = -1;
    error_type_.reset();
    error_value_.reset();
    error_traceback_.reset();
    walks_.clear();
    frames_.clear();
    findings_.clear();
    arena_.Clear();
    walks_.push_back(
        Walk{kNoWalk, kNoWalk, kNoWalk, kNoWalk, -1, -1, Ref()});
    frames_.push_back(Frame{0, 0, self_->dct.root(), false});
  }

  bool Follow(const std::string &bytes, zarvodic::BaseType *index) const {
    return self_->dct.Follow(bytes.data(), bytes.size(), index);
  }

  // Goes on with the walks until they are all done or one needs Python.
  // May throw.
  Pause WalkOn() {
    while (!frames_.empty()) {
      const WalkCheck check = watch_.Step();
      if (check != WalkCheck::GO_ON) {
        return check == WalkCheck::RESTART ? Pause::RESTART : Pause::FAILED;
      }
      Frame &frame = frames_.back();
      if (frame.position >= end_) {
        const Pause pause = EndWalk();
        if (pause != Pause::DONE) {
          return pause;
        }
        continue;
      }
      const Py_ssize_t known =
          first_position_ + static_cast<Py_ssize_t>(positions_.size());
      if (frame.position == known) {
        return known == failed_position_ ? Pause::POSITION_FAILS
                                         : Pause::NEED_POSITION;
      }
      const Position &position =
          positions_[static_cast<std::size_t>(frame.position -
                                              first_position_)];
      if (!frame.replacement_tried) {
        frame.replacement_tried = true;
        zarvodic::BaseType next = frame.index;
        if (position.branches && Follow(position.replacement, &next)) {
          if (Policy::kBuildsText && position.text.get() == Py_None) {
            return Pause::NONE_TEXT;
          }
          // frame is not used after this: OpenBranch may move the frames.
          OpenBranch(frame.walk, frame.position, position.text.get(), next);
          continue;
        }
      }
      if (Follow(position.step, &frame.index)) {
        ++frame.position;
        frame.replacement_tried = false;
        if (frames_.size() == 1) {
          while (first_position_ < frame.position && !positions_.empty()) {
            positions_.pop_front();
            ++first_position_;
          }
        }
        continue;
      }
      frames_.pop_back();
    }
    return Pause::DONE;
  }

  void OpenBranch(std::uint32_t parent, Py_ssize_t replaced, PyObject *text,
                  zarvodic::BaseType index) {
    if (walks_.size() >= kNoWalk) {
      throw std::length_error("too many branches");
    }
    const std::uint32_t id = static_cast<std::uint32_t>(walks_.size());
    frames_.reserve(frames_.size() + 1);
    walks_.push_back(Walk{parent, kNoWalk, kNoWalk, kNoWalk, -1, replaced,
                          Policy::kBuildsText ? Ref::Borrow(text) : Ref()});
    Walk &opener = walks_[parent];
    if (opener.last_child == kNoWalk) {
      opener.first_child = id;
    } else {
      walks_[opener.last_child].next_sibling = id;
    }
    opener.last_child = id;
    frames_.push_back(Frame{id, replaced + 1, index, false});
  }

  // The walk on top reached the end of the query. DONE, or what the watch
  // said while the policy gathered.
  Pause EndWalk() {
    const Frame &frame = frames_.back();
    std::size_t texts = 0;
    WalkCheck check = WalkCheck::GO_ON;
    if (policy_.Gather(self_, frame.index, &arena_, &texts, &watch_,
                       &check)) {
      walks_[frame.walk].finding = static_cast<std::int64_t>(findings_.size());
      findings_.push_back(Finding{frame.walk, texts});
    }
    if (check != WalkCheck::GO_ON) {
      return check == WalkCheck::RESTART ? Pause::RESTART : Pause::FAILED;
    }
    frames_.pop_back();
    return Pause::DONE;
  }

  // Looks up the position after the known ones. A failed lookup is kept to
  // be raised when a walk reaches the position: false only when there was
  // no memory to keep it.
  bool AddPosition() {
    const Py_ssize_t at =
        first_position_ + static_cast<Py_ssize_t>(positions_.size());
    Ref b_step(similar_search_detail::EncodeCharacter(key_, at));
    Ref b_replace_char;
    Ref u_replace_char;
    bool found = false;
    bool looked_up =
        b_step && similar_search_detail::LookUpReplacement(
                      replace_chars_, b_step.get(), &b_replace_char,
                      &u_replace_char, &found);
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
    return RunNative([&] {
      Position position{PyBytes_AS_STRING(b_step.get()), false, "", Ref()};
      if (found) {
        position.replacement = PyBytes_AS_STRING(b_replace_char.get());
        position.branches = position.replacement != position.step;
        position.text = std::move(u_replace_char);
      }
      positions_.push_back(std::move(position));
    });
  }

  // The results: made in the order they were found, listed in the order
  // of the walks that found them. When the walk stopped at an error, it is
  // raised after the results found before it were made.
  PyObject *Build(Pause pause) {
    std::vector<Ref> made;
    if (!RunNative([&] { made.resize(findings_.size()); })) {
      return nullptr;
    }
    EntryArena::Reader texts(arena_);
    for (std::size_t i = 0; i < findings_.size(); ++i) {
      Ref text;
      if (Policy::kBuildsText) {
        text = Ref(TextOf(findings_[i].walk));
        if (!text) {
          return nullptr;
        }
      }
      made[i] = Ref(policy_.Make(self_, std::move(text), &texts,
                                 findings_[i].texts));
      if (!made[i]) {
        return nullptr;
      }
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
    Ref results(PyList_New(static_cast<Py_ssize_t>(findings_.size())));
    if (!results) {
      return nullptr;
    }
    // The walks in preorder: each walk's result before its branches'.
    Py_ssize_t next = 0;
    std::uint32_t walk = 0;
    for (;;) {
      if (walks_[walk].finding >= 0) {
        PyList_SET_ITEM(results.get(), next++,
                        made[static_cast<std::size_t>(walks_[walk].finding)]
                            .release());
      }
      if (walks_[walk].first_child != kNoWalk) {
        walk = walks_[walk].first_child;
        continue;
      }
      while (walks_[walk].next_sibling == kNoWalk) {
        walk = walks_[walk].parent;
        if (walk == kNoWalk) {
          return results.release();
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
    return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND,
                                     text_chars_.data(), length);
  }

  // Copies the pieces of a variant into buffer, walking chain_ from the
  // first replacement: one-byte characters into a string (all pieces are
  // of that kind then), any characters into code points otherwise.
  static void Append(std::string *buffer, PyObject *text, Py_ssize_t from,
                     Py_ssize_t to) {
    const char *chars = reinterpret_cast<const char *>(PyUnicode_1BYTE_DATA(text));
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
PyObject *SearchSimilar(ZarvoObject *self, Policy policy, PyObject *key,
                        PyObject *replace_chars) {
  std::unique_ptr<SimilarSearch<Policy>> search;
  if (!RunNative([&] {
        search = std::make_unique<SimilarSearch<Policy>>(
            self, std::move(policy), key, replace_chars);
      })) {
    return nullptr;
  }
  return search->Run();
}

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_ZARVO_ZARVO_SIMILAR_SEARCH_H
