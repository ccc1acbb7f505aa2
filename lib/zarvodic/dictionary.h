#ifndef ZARVODIC_DICTIONARY_H
#define ZARVODIC_DICTIONARY_H

#include "dictionary-unit.h"
#include "unit-array.h"

namespace zarvodic {

// The double array every query runs on. The child labelled l of node i
// sits at i ^ offset(i) ^ l, and the node's leaf at i ^ offset(i). Its
// image, storage, Read, Map and Clear are those of UnitArray.
//
// Units may come from an image nobody checked, so every index computed
// from unit content is compared with size() before it is read: an index
// out of range is a failed transition and a node without value.
class Dictionary : public UnitArray<DictionaryUnit> {
 public:
  Dictionary() {}

  Dictionary(const Dictionary &) = delete;
  Dictionary &operator=(const Dictionary &) = delete;

  BaseType root() const { return 0; }

  bool has_value(BaseType index) const {
    return index < size_ && units_[index].has_leaf();
  }
  // The value of a node for which has_value() holds; 0 when its leaf lies
  // outside the array.
  ValueType value(BaseType index) const {
    if (index >= size_) {
      return 0;
    }
    BaseType leaf = index ^ units_[index].offset();
    return leaf < size_ ? units_[leaf].value() : 0;
  }

  bool Contains(const CharType *key, SizeType length) const {
    BaseType index = root();
    return Follow(key, length, &index) && has_value(index);
  }

  // The value of a zero-terminated key, or -1 if it is not stored.
  ValueType Find(const CharType *key) const {
    BaseType index = root();
    if (!Follow(key, &index) || !has_value(index)) {
      return -1;
    }
    return value(index);
  }

  // Follows one label; index is left unchanged on failure.
  bool Follow(CharType label, BaseType *index) const {
    if (*index >= size_) {
      return false;
    }
    return Step(static_cast<UCharType>(label), index);
  }

  // Follows a zero-terminated string; on failure index is the last node
  // reached.
  bool Follow(const CharType *s, BaseType *index) const {
    if (*index >= size_) {
      return *s == '\0';
    }
    for (; *s != '\0'; ++s) {
      if (!Step(static_cast<UCharType>(*s), index)) {
        return false;
      }
    }
    return true;
  }

  // Follows exactly length bytes; on failure index is the last node reached.
  bool Follow(const CharType *s, SizeType length, BaseType *index) const {
    if (*index >= size_) {
      return length == 0;
    }
    for (SizeType i = 0; i < length; ++i) {
      if (!Step(static_cast<UCharType>(s[i]), index)) {
        return false;
      }
    }
    return true;
  }

 private:
  // One transition from a node known to lie inside the array.
  bool Step(UCharType label, BaseType *index) const {
    BaseType next = *index ^ units_[*index].offset() ^ label;
    if (next >= size_ || units_[next].label() != label) {
      return false;
    }
    *index = next;
    return true;
  }
};

}  // namespace zarvodic

#endif  // ZARVODIC_DICTIONARY_H
