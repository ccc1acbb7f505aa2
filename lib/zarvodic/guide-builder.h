#ifndef ZARVODIC_GUIDE_BUILDER_H
#define ZARVODIC_GUIDE_BUILDER_H

#include <vector>

#include "dictionary.h"
#include "guide.h"
#include "zarvo.h"

namespace zarvodic {

// Records, for every node of a dictionary built from an automaton, the
// label of its first child and of its next sibling. Shared nodes are
// visited once.
class GuideBuilder {
 public:
  GuideBuilder(const GuideBuilder &) = delete;
  GuideBuilder &operator=(const GuideBuilder &) = delete;

  // Fails, leaving *guide unchanged, when the dictionary lacks a
  // transition of the automaton. The guide of an automaton without keys
  // is left unchanged too.
  static bool Build(const Zarvo &zarvo, const Dictionary &dic, Guide *guide) {
    GuideBuilder builder(zarvo, dic, guide);
    return builder.BuildGuide();
  }

 private:
  // A node whose children are being recorded, and the automaton
  // transition of the child to record next.
  struct Frame {
    BaseType dic_index;
    BaseType zarvo_index;
  };

  const Zarvo &zarvo_;
  const Dictionary &dic_;
  Guide *guide_;
  std::vector<GuideUnit> units_;
  std::vector<UCharType> is_fixed_table_;

  GuideBuilder(const Zarvo &zarvo, const Dictionary &dic, Guide *guide)
      : zarvo_(zarvo), dic_(dic), guide_(guide), units_(), is_fixed_table_() {}

  bool BuildGuide() {
    units_.resize(dic_.size());
    is_fixed_table_.resize((dic_.size() + 7) / 8, '\0');

    if (zarvo_.size() <= 1) {
      return true;
    }
    // Every other node is reached through Follow, which checks its index;
    // the root has to be checked here.
    if (dic_.size() == 0) {
      return false;
    }

    if (!BuildFromRoot()) {
      return false;
    }

    guide_->SwapUnitsBuf(&units_);
    return true;
  }

  // Depth first with an explicit stack, so key length is not limited by
  // the native stack.
  bool BuildFromRoot() {
    std::vector<Frame> stack;
    BaseType first = EnterNode(zarvo_.root(), dic_.root());
    if (first != 0) {
      Frame frame = {dic_.root(), first};
      stack.push_back(frame);
    }
    while (!stack.empty()) {
      const Frame top = stack.back();
      BaseType dic_child_index = top.dic_index;
      if (!dic_.Follow(static_cast<CharType>(zarvo_.label(top.zarvo_index)),
                       &dic_child_index)) {
        return false;
      }

      BaseType zarvo_sibling_index = zarvo_.sibling(top.zarvo_index);
      if (zarvo_sibling_index != 0) {
        units_[dic_child_index].set_sibling(zarvo_.label(zarvo_sibling_index));
        stack.back().zarvo_index = zarvo_sibling_index;
      } else {
        stack.pop_back();
      }

      BaseType grandchild = EnterNode(top.zarvo_index, dic_child_index);
      if (grandchild != 0) {
        Frame frame = {dic_child_index, grandchild};
        stack.push_back(frame);
      }
    }
    return true;
  }

  // Records the first child label of node dic_index (automaton transition
  // zarvo_index) and returns that child's transition, or 0 when the node
  // was done before or has no child but its end of key.
  BaseType EnterNode(BaseType zarvo_index, BaseType dic_index) {
    if (is_fixed(dic_index)) {
      return 0;
    }
    set_is_fixed(dic_index);

    BaseType zarvo_child_index = zarvo_.child(zarvo_index);
    if (zarvo_.label(zarvo_child_index) == '\0') {
      zarvo_child_index = zarvo_.sibling(zarvo_child_index);
      if (zarvo_child_index == 0) {
        return 0;
      }
    }
    units_[dic_index].set_child(zarvo_.label(zarvo_child_index));
    return zarvo_child_index;
  }

  bool is_fixed(BaseType index) const {
    return (is_fixed_table_[index / 8] & (1 << (index % 8))) != 0;
  }
  void set_is_fixed(BaseType index) {
    is_fixed_table_[index / 8] |= static_cast<UCharType>(1 << (index % 8));
  }
};

}  // namespace zarvodic

#endif  // ZARVODIC_GUIDE_BUILDER_H
