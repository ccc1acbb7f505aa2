#ifndef ZARVODIC_DICTIONARY_CHILDREN_H
#define ZARVODIC_DICTIONARY_CHILDREN_H

#include "dictionary.h"

namespace zarvodic {

// The children of a node without the guide, for the walks that cannot
// trust one or have none: the child of node index (below size()) with the
// smallest label from *label up, *label then moved past it; false, with
// *label 0x100, when there is none. Each label is tried on the units
// around the node's offset, as Follow tries it.
inline bool NextChild(const Dictionary &dic, BaseType index, unsigned *label,
                      BaseType *child) {
  const DictionaryUnit *units = dic.units();
  const BaseType size = static_cast<BaseType>(dic.size());
  const BaseType base = index ^ units[index].offset();
  for (unsigned l = *label; l <= 0xFF; ++l) {
    const BaseType next = base ^ l;
    if (next < size && units[next].label() == l) {
      *label = l + 1;
      *child = next;
      return true;
    }
  }
  *label = 0x100;
  return false;
}

}  // namespace zarvodic

#endif  // ZARVODIC_DICTIONARY_CHILDREN_H
