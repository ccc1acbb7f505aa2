#ifndef ZARVODIC_TEXT_SCANNER_H
#define ZARVODIC_TEXT_SCANNER_H

#include "base-types.h"
#include "dictionary.h"

namespace zarvodic {

// Finds the stored keys inside a UTF-8 text: every key at every position
// (Next), or the longest key at one position (Longest).
//
// Matches start and end on character boundaries: a byte 10xxxxxx goes on
// with a character, so it is neither a start nor an end, and a key of
// arbitrary bytes that would end inside a character of the text is not
// reported. Position 0 is always a start. Only keys of one byte or more
// are found; a walk through a zero byte stops, as no stored key holds one.
//
// Whether a key ends at a node is the caller's rule: is_key_end(index) is
// the leaf test of the plain key sets, or the payload separator leading on
// for the payload sets. It is called at every node the walk reaches.
//
// From every start the scan walks the double array until a transition
// fails, so its work is the text's length times the length of the longest
// walk. Each call spends at most *budget transitions and returns PAUSED
// when they have run out (refill the budget and call again to go on), so a
// caller can check for interruptions on texts and key sets of any size. The
// dictionary is read at every step; after it was replaced, Resync() follows
// the bytes from the start anew, and the scan goes on in the new contents.
template <typename IsKeyEnd>
class TextScanner {
 public:
  enum Status {
    FOUND,   // a match: start() to end()
    DONE,    // the text is over
    PAUSED,  // the budget is spent
  };

  TextScanner(const Dictionary &dic, const CharType *text, SizeType size,
              IsKeyEnd is_key_end)
      : dic_(dic), text_(reinterpret_cast<const UCharType *>(text)),
        size_(size), is_key_end_(is_key_end), start_(0), position_(0), end_(0),
        index_(dic.root()), walking_(size != 0) {}

  // Where the current match, or the current walk, starts, and where the
  // match ends (byte offsets).
  SizeType start() const { return start_; }
  SizeType end() const { return end_; }

  // Whether a byte offset is a character boundary (the end counts as one).
  bool IsBoundary(SizeType position) const {
    return position >= size_ || (text_[position] & 0xC0) != 0x80;
  }
  // The first boundary after a position before the end.
  SizeType NextBoundary(SizeType position) const {
    do {
      ++position;
    } while (!IsBoundary(position));
    return position;
  }

  // The next match in order of start, then end: FOUND with start() and
  // end() set, or DONE when no match is left.
  Status Next(SizeType *budget) {
    for (;;) {
      if (!walking_) {
        if (start_ >= size_) {
          return DONE;
        }
        Begin(NextBoundary(start_));
        if (!walking_) {
          return DONE;
        }
      }
      const Status status = Walk<true>(budget);
      if (status != DONE) {
        return status;
      }
    }
  }

  // The longest key starting at start(): FOUND with end() at its end, or
  // at start() when no key starts there; DONE when start() is the end of
  // the text. The scan then stays at that start until Seek().
  Status Longest(SizeType *budget) {
    if (start_ >= size_) {
      return DONE;
    }
    return Walk<false>(budget) == PAUSED ? PAUSED : FOUND;
  }

  // Begins the scan anew at a byte offset, which must be a boundary.
  void Seek(SizeType start) { Begin(start); }

  // Follows the bytes of the current walk anew from the root, after the
  // dictionary was replaced: Next() goes on in the new contents with the
  // matches at start() ending after the last one, or with the next start
  // when the new contents hold no key going on there. A Longest() walk is
  // begun anew with Seek(start()) instead. Unbudgeted: one walk is no
  // longer than the text.
  void Resync() {
    if (!walking_) {
      return;
    }
    index_ = dic_.root();
    walking_ = dic_.Follow(reinterpret_cast<const CharType *>(text_) + start_,
                           position_ - start_, &index_);
  }

 private:
  const Dictionary &dic_;
  const UCharType *text_;
  SizeType size_;
  IsKeyEnd is_key_end_;
  SizeType start_;
  // The offset the walk from start_ has reached, at node index_.
  SizeType position_;
  SizeType end_;
  BaseType index_;
  bool walking_;

  // Walks on from position_: PAUSED when the budget is spent, FOUND at a
  // key end when stop_at_key_end, else DONE when a transition fails (the
  // walk is over). end_ is the last key end passed.
  template <bool stop_at_key_end>
  Status Walk(SizeType *budget) {
    SizeType position = position_;
    BaseType index = index_;
    SizeType left = *budget;
    Status status = DONE;
    while (walking_) {
      if (left == 0) {
        status = PAUSED;
        break;
      }
      if (position >= size_ ||
          !dic_.Follow(static_cast<CharType>(text_[position]), &index)) {
        walking_ = false;
        break;
      }
      --left;
      ++position;
      if (is_key_end_(index) && IsBoundary(position)) {
        end_ = position;
        if (stop_at_key_end) {
          status = FOUND;
          break;
        }
      }
    }
    position_ = position;
    index_ = index;
    *budget = left;
    return status;
  }

  void Begin(SizeType start) {
    start_ = start;
    position_ = start;
    end_ = start;
    index_ = dic_.root();
    walking_ = start < size_;
  }
};

// A scanner deducing the rule's type.
template <typename IsKeyEnd>
TextScanner<IsKeyEnd> ScanText(const Dictionary &dic, const CharType *text,
                               SizeType size, IsKeyEnd is_key_end) {
  return TextScanner<IsKeyEnd>(dic, text, size, is_key_end);
}

}  // namespace zarvodic

#endif  // ZARVODIC_TEXT_SCANNER_H
