#ifndef ZARVODIC_LINK_TABLE_H
#define ZARVODIC_LINK_TABLE_H

#include <utility>
#include <vector>

#include "base-types.h"
#include "hash.h"

namespace zarvodic {

// Maps a merging state (its first transition in the automaton) to the
// offset its children were placed around. Key 0 marks an empty slot.
class LinkTable {
 public:
  LinkTable() : hash_table_() {}

  LinkTable(const LinkTable &) = delete;
  LinkTable &operator=(const LinkTable &) = delete;

  void Init(SizeType table_size) {
    std::vector<std::pair<BaseType, BaseType> > table(
        table_size, std::pair<BaseType, BaseType>(0, 0));
    hash_table_.swap(table);
  }

  // Only ever called with keys of merging states, so the table of 1.5
  // slots per merging state is at most two thirds full.
  void Insert(BaseType key, BaseType value) {
    SizeType hash_id = FindId(key);
    hash_table_[hash_id].first = key;
    hash_table_[hash_id].second = value;
  }

  // The value of key, 0 if absent.
  BaseType Find(BaseType key) const {
    SizeType hash_id = FindId(key);
    return hash_table_[hash_id].second;
  }

 private:
  std::vector<std::pair<BaseType, BaseType> > hash_table_;

  SizeType FindId(BaseType key) const {
    SizeType hash_id = Hash(key) % hash_table_.size();
    while (hash_table_[hash_id].first != 0) {
      if (hash_table_[hash_id].first == key) {
        return hash_id;
      }
      hash_id = (hash_id + 1) % hash_table_.size();
    }
    return hash_id;
  }
};

}  // namespace zarvodic

#endif  // ZARVODIC_LINK_TABLE_H
