// No code of the core, the module or the tools uses this header, and
// zarvodic.h leaves it out. DictionaryBuilder keeps the two flags below
// for its live blocks in bitsets (DictionarySlotFlags) instead, which its
// first-fit scan reads 64 slots at a time and which visit the unfixed
// slots in the order this record's circular list did, so images are the
// same and builds faster. The header stays because the package installs
// every core header: code built against an installed core that includes
// it keeps compiling.
#ifndef ZARVODIC_DICTIONARY_EXTRA_UNIT_H
#define ZARVODIC_DICTIONARY_EXTRA_UNIT_H

#include "base-types.h"

namespace zarvodic {

// Bookkeeping of one array slot in two words: whether the slot is fixed
// and whether it is taken as an offset, plus links for a circular list of
// unfixed slots.
class DictionaryExtraUnit {
 public:
  DictionaryExtraUnit() : lo_values_(0), hi_values_(0) {}

  void clear() {
    lo_values_ = 0;
    hi_values_ = 0;
  }

  void set_is_fixed() { lo_values_ |= 1; }
  void set_next(BaseType next) { lo_values_ = (lo_values_ & 1) | (next << 1); }
  void set_is_used() { hi_values_ |= 1; }
  void set_prev(BaseType prev) { hi_values_ = (hi_values_ & 1) | (prev << 1); }

  bool is_fixed() const { return (lo_values_ & 1) == 1; }
  BaseType next() const { return lo_values_ >> 1; }
  bool is_used() const { return (hi_values_ & 1) == 1; }
  BaseType prev() const { return hi_values_ >> 1; }

 private:
  BaseType lo_values_;
  BaseType hi_values_;
};

}  // namespace zarvodic

#endif  // ZARVODIC_DICTIONARY_EXTRA_UNIT_H
