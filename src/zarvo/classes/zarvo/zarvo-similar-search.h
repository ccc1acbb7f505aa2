#ifndef ZARVO_CLASSES_ZARVO_ZARVO_SIMILAR_SEARCH_H
#define ZARVO_CLASSES_ZARVO_ZARVO_SIMILAR_SEARCH_H

#include <utility>
#include <vector>

#include "classes/zarvo/zarvo-object.h"
#include "runtime/native-errors.h"
#include "runtime/py-helpers.h"
#include "runtime/type-checks.h"

namespace zarvo_module {

// The walk shared by the similar-key searches. Along the query, at every
// position whose character has an entry in the compiled replaces table,
// a branch continues with the replacement when all its bytes can be
// followed; the walk itself continues with the query's own character and
// ends at the first character that cannot be followed. A walk that reaches
// the end of the query reports its entry before the results of its
// branches, and the branches come leftmost first.
//
// The branches are kept on an explicit stack of frames instead of the
// native stack, so a long query with many replaced positions cannot
// exhaust it; results and order are those of a recursive search.
//
// A Policy says what a walk carries into a branch and what it reports:
//   PyObject *BranchCarry(PyObject *carry, PyObject *key,
//                         Py_ssize_t start_pos, Py_ssize_t word_pos,
//                         PyObject *u_replace_char) const;
//     a new reference, null with an error set;
//   int EndEntry(ZarvoObject *self, PyObject *carry, PyObject *key,
//                Py_ssize_t start_pos, zarvodic::BaseType index,
//                Ref *entry) const;
//     1 with *entry set when the walk ends on a reported entry, 0 when
//     not, -1 with an error set.
//
// A branch always continues at the query position after the replaced
// character, so even a hand-made table whose replacement text is not one
// character keeps every walk within the query and moving forward.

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

struct Frame {
  Ref carry;
  Py_ssize_t start_pos;
  Py_ssize_t word_pos;
  zarvodic::BaseType index;
  Ref branches;  // results of the branches opened so far
  Ref b_step;    // the current character's UTF-8 form
  bool replacement_tried;
};

}  // namespace similar_search_detail

template <typename Policy>
PyObject *SearchSimilar(ZarvoObject *self, const Policy &policy,
                        PyObject *key, Py_ssize_t start_pos, PyObject *carry,
                        zarvodic::BaseType cur_index,
                        PyObject *replace_chars) {
  using similar_search_detail::Frame;
  const Py_ssize_t end_pos = PyUnicode_GET_LENGTH(key);
  std::vector<Frame> frames;
  Ref finished;  // the results of the frame that ended last

  auto push = [&](Ref frame_carry, Py_ssize_t position,
                  zarvodic::BaseType index) {
    Ref branches(PyList_New(0));
    if (!branches) {
      return false;
    }
    return RunNative([&] {
      frames.push_back(Frame{std::move(frame_carry), position, position, index,
                             std::move(branches), Ref(), false});
    });
  };

  if (!push(Ref::Borrow(carry), start_pos, cur_index)) {
    return nullptr;
  }
  while (!frames.empty()) {
    Frame &frame = frames.back();
    bool walk_ended = false;
    bool reached_end = false;
    if (frame.word_pos >= end_pos) {
      walk_ended = true;
      reached_end = true;
    } else {
      if (!frame.b_step) {
        frame.b_step = Ref(similar_search_detail::EncodeCharacter(
            key, frame.word_pos));
        if (!frame.b_step) {
          return nullptr;
        }
      }
      if (!frame.replacement_tried) {
        frame.replacement_tried = true;
        Ref b_replace_char;
        Ref u_replace_char;
        bool found;
        if (!similar_search_detail::LookUpReplacement(
                replace_chars, frame.b_step.get(), &b_replace_char,
                &u_replace_char, &found)) {
          return nullptr;
        }
        if (found) {
          if (b_replace_char.get() == Py_None) {
            RaiseNoneBytes();
            return nullptr;
          }
          zarvodic::BaseType next_index = frame.index;
          if (self->dct.Follow(PyBytes_AS_STRING(b_replace_char.get()),
                               &next_index)) {
            Ref branch_carry(policy.BranchCarry(frame.carry.get(), key,
                                                frame.start_pos,
                                                frame.word_pos,
                                                u_replace_char.get()));
            if (!branch_carry) {
              return nullptr;
            }
            const Py_ssize_t next_pos = frame.word_pos + 1;
            // frame is not used after this: push may move the frames.
            if (!push(std::move(branch_carry), next_pos, next_index)) {
              return nullptr;
            }
            continue;
          }
        }
      }
      if (self->dct.Follow(PyBytes_AS_STRING(frame.b_step.get()),
                           &frame.index)) {
        ++frame.word_pos;
        frame.b_step.reset();
        frame.replacement_tried = false;
        continue;
      }
      walk_ended = true;
    }

    if (walk_ended) {
      Ref results = std::move(frame.branches);
      if (reached_end) {
        Ref entry;
        const int found = policy.EndEntry(self, frame.carry.get(), key,
                                          frame.start_pos, frame.index,
                                          &entry);
        if (found < 0) {
          return nullptr;
        }
        if (found > 0 && PyList_Insert(results.get(), 0, entry.get()) < 0) {
          return nullptr;
        }
      }
      frames.pop_back();
      if (frames.empty()) {
        finished = std::move(results);
      } else {
        PyObject *parent = frames.back().branches.get();
        if (PyList_SetSlice(parent, PyList_GET_SIZE(parent),
                            PyList_GET_SIZE(parent), results.get()) < 0) {
          return nullptr;
        }
      }
    }
  }
  return finished.release();
}

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_ZARVO_ZARVO_SIMILAR_SEARCH_H
