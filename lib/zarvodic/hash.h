#ifndef ZARVODIC_HASH_H
#define ZARVODIC_HASH_H

#include "base-types.h"

namespace zarvodic {

// The 32-bit integer mix behind the automaton builder's table of states.
// It has a header of its own so that code hashing transitions the same
// way does not pull in the automaton builder.
inline BaseType Hash(BaseType key) {
  key = ~key + (key << 15);
  key = key ^ (key >> 12);
  key = key + (key << 2);
  key = key ^ (key >> 4);
  key = key * 2057;
  key = key ^ (key >> 16);
  return key;
}

}  // namespace zarvodic

#endif  // ZARVODIC_HASH_H
