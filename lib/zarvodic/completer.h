#ifndef ZARVODIC_COMPLETER_H
#define ZARVODIC_COMPLETER_H

#include <cstring>
#include <vector>

#include "dictionary.h"
#include "guide.h"

namespace zarvodic {

// Enumerates, in ascending byte order, the keys stored below a node.
//
// The dictionary and guide may come from a damaged image, so the walk is
// kept finite by two rules that every built image satisfies anyway: the
// path never grows longer than the dictionary has units, and sibling labels
// must ascend. Together they make every returned key strictly greater than
// the one before. Any step that cannot be taken ends the enumeration.
class Completer {
 public:
  Completer()
      : dic_(nullptr), guide_(nullptr), key_(1, '\0'), index_stack_(),
        last_index_(0), has_returned_(false) {}
  Completer(const Dictionary &dic, const Guide &guide)
      : dic_(&dic), guide_(&guide), key_(1, '\0'), index_stack_(),
        last_index_(0), has_returned_(false) {}

  Completer(const Completer &) = delete;
  Completer &operator=(const Completer &) = delete;

  void set_dic(const Dictionary &dic) { dic_ = &dic; }
  void set_guide(const Guide &guide) { guide_ = &guide; }

  const Dictionary &dic() const { return *dic_; }
  const Guide &guide() const { return *guide_; }

  // The current key, followed by a 0 byte.
  const char *key() const { return reinterpret_cast<const char *>(&key_[0]); }
  SizeType length() const { return key_.size() - 1; }
  ValueType value() const { return dic_->value(last_index_); }

  void Start(BaseType index, const char *prefix = "") {
    Start(index, prefix, std::strlen(prefix));
  }

  // Positions the completer at node index, whose path from the root is
  // spelled by prefix (copied, not followed).
  void Start(BaseType index, const char *prefix, SizeType length) {
    const UCharType *bytes = reinterpret_cast<const UCharType *>(prefix);
    key_.assign(bytes, bytes + length);
    key_.push_back('\0');

    index_stack_.clear();
    has_returned_ = false;
    last_index_ = 0;
    if (dic_ != nullptr && guide_ != nullptr && guide_->size() != 0) {
      last_index_ = dic_->root();
      index_stack_.push_back(index);
    }
  }

  // Advances to the next key; false when there is none, and ever after.
  bool Next() {
    if (index_stack_.empty()) {
      return false;
    }
    BaseType index = index_stack_.back();

    if (has_returned_) {
      UCharType child_label = guide_->child(index);
      if (child_label != '\0') {
        if (!Follow(child_label, &index)) {
          return Stop();
        }
      } else {
        for (;;) {
          UCharType sibling_label = guide_->sibling(index);
          if (key_.size() > 1) {
            if (sibling_label <= key_[key_.size() - 2]) {
              sibling_label = '\0';
            }
            key_.pop_back();
            key_.back() = '\0';
          }
          index_stack_.pop_back();
          if (index_stack_.empty()) {
            return false;
          }
          index = index_stack_.back();
          if (sibling_label != '\0') {
            if (!Follow(sibling_label, &index)) {
              return Stop();
            }
            break;
          }
        }
      }
    }
    return FindTerminal(index);
  }

 private:
  const Dictionary *dic_;
  const Guide *guide_;
  std::vector<UCharType> key_;
  std::vector<BaseType> index_stack_;
  BaseType last_index_;
  // Whether a key was returned since Start; kept apart from last_index_,
  // which cannot mark it when a damaged root claims a value.
  bool has_returned_;

  bool Stop() {
    index_stack_.clear();
    return false;
  }

  bool Follow(UCharType label, BaseType *index) {
    if (index_stack_.size() >= dic_->size()) {
      return false;
    }
    if (!dic_->Follow(static_cast<CharType>(label), index)) {
      return false;
    }
    key_.back() = label;
    key_.push_back('\0');
    index_stack_.push_back(*index);
    return true;
  }

  // Descends along first children to the next node with a value.
  bool FindTerminal(BaseType index) {
    while (!dic_->has_value(index)) {
      UCharType label = guide_->child(index);
      if (label == '\0' || !Follow(label, &index)) {
        return Stop();
      }
    }
    last_index_ = index;
    has_returned_ = true;
    return true;
  }
};

}  // namespace zarvodic

#endif  // ZARVODIC_COMPLETER_H
