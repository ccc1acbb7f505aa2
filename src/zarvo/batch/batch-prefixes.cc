// prefixes_many: the stored prefixes of many strings, walked together with
// the lock held (each stored end is asked of the class's has_value).

#include <algorithm>
#include <vector>

#include "batch-walker.h"

#include "batch/arrow-column.h"
#include "batch/batch-answers.h"
#include "batch/batch-loops.h"
#include "runtime/py-helpers.h"

namespace zarvo_module {
namespace batch {
namespace {

struct PrefixEnd {
  std::size_t key;
  zarvodic::SizeType bytes;
};

// The ends of the stored prefixes of keys [0, count), in key order and,
// for each key, in length order.
template <typename Keys>
bool FindPrefixEndsMany(ZarvoObject *self, std::size_t count, Keys &&keys,
                        std::vector<PrefixEnd> *ends) {
  struct Visitor {
    ZarvoObject *self;
    std::vector<PrefixEnd> *ends;
    bool OnNode(std::size_t i, zarvodic::SizeType length,
                zarvodic::BaseType index) {
      if (OperationsOf(self).has_value(self, index)) {
        ends->push_back(PrefixEnd{i, length});
      }
      return true;
    }
    void OnEnd(std::size_t, bool, zarvodic::BaseType) {}
  } visitor{self, ends};
  return RunNative([&] {
    ends->clear();
    zarvodic::BatchWalker<kLanes>::Run(self->dct, 0, count, keys, visitor);
    std::stable_sort(
        ends->begin(), ends->end(),
        [](const PrefixEnd &a, const PrefixEnd &b) { return a.key < b.key; });
  });
}

// The prefix of a str key that ends after bytes bytes: a substring when
// it ends at a character, else the decoded bytes (which raises, as
// prefixes does).
PyObject *StrPrefix(PyObject *key, const char *data, Py_ssize_t size,
                    Py_ssize_t bytes) {
  if (bytes == size ||
      (static_cast<unsigned char>(data[bytes]) & 0xC0) != 0x80) {
    Py_ssize_t characters = 0;
    for (Py_ssize_t i = 0; i < bytes; ++i) {
      characters += (static_cast<unsigned char>(data[i]) & 0xC0) != 0x80;
    }
    return PyUnicode_Substring(key, 0, characters);
  }
  return PyUnicode_DecodeUTF8(data, bytes, "strict");
}

struct PythonPrefixes {
  ZarvoObject *self;
  std::vector<PrefixEnd> ends;
  Ref answers;

  bool Restart() {
    answers = Ref(PyList_New(0));
    return static_cast<bool>(answers);
  }
  bool Grow(Py_ssize_t) { return true; }
  // What prefixes does with a key that is not a str.
  bool Put(Py_ssize_t, PyObject *item, Block *block, std::size_t k) {
    if (!CheckArgumentType(item, &PyUnicode_Type, "key")) {
      return false;
    }
    if (item == Py_None) {
      RaiseNoneEncode();
      return false;
    }
    return block->PutStr(k, item);
  }
  bool Walk(const PythonKeys &items, Py_ssize_t begin, const Block &block,
            std::size_t count) {
    if (!FindPrefixEndsMany(self, count, block, &ends)) {
      return false;
    }
    std::size_t e = 0;
    for (std::size_t k = 0; k < count; ++k) {
      std::size_t found = 0;
      while (e + found < ends.size() && ends[e + found].key == k) {
        ++found;
      }
      Ref list(PyList_New(static_cast<Py_ssize_t>(found)));
      if (!list) {
        return false;
      }
      const Py_ssize_t size = static_cast<Py_ssize_t>(block.length[k]);
      for (std::size_t f = 0; f < found; ++f) {
        const Py_ssize_t bytes = static_cast<Py_ssize_t>(ends[e + f].bytes);
        PyObject *prefix = StrPrefix(items[begin + static_cast<Py_ssize_t>(k)],
                                     block.data[k], size, bytes);
        if (prefix == nullptr) {
          return false;
        }
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(f), prefix);
      }
      e += found;
      if (PyList_Append(answers.get(), list.get()) < 0) {
        return false;
      }
    }
    return true;
  }
  PyObject *Answer() { return answers ? answers.release() : PyList_New(0); }
};

// The prefixes of an Arrow column's strings as an ArrowColumn of
// list<utf8>, a null string giving a null entry. Walked in blocks with the
// lock held, as the Python path is.
PyObject *PrefixesManyOfColumn(ZarvoObject *self, PyObject *strings) {
  StringColumn column;
  if (!column.Import(strings, "prefixes_many")) {
    return nullptr;
  }
  std::unique_ptr<Block> block(new (std::nothrow) Block);
  if (!block) {
    return PyErr_NoMemory();
  }
  auto values = std::make_shared<ColumnValues>();
  values->type = ColumnValues::LIST_UTF8;
  values->length = column.size();
  std::vector<PrefixEnd> ends;
  const bool ok = OverBlocks(
      self, [&] { return static_cast<Py_ssize_t>(column.size()); }, kBlock,
      [&](Py_ssize_t begin, Py_ssize_t end) {
        const std::size_t count = static_cast<std::size_t>(end - begin);
        for (std::size_t k = 0; k < count; ++k) {
          block->walk[k] = column.Key(begin + static_cast<Py_ssize_t>(k),
                                      &block->data[k], &block->length[k]);
        }
        if (!FindPrefixEndsMany(self, count, *block, &ends)) {
          return false;
        }
        // A stored key is whole UTF-8, so every prefix found is.
        return RunNative([&] {
          if (begin == 0) {
            values->BeginLists();
          }
          std::size_t e = 0;
          for (std::size_t k = 0; k < count; ++k) {
            for (; e < ends.size() && ends[e].key == k; ++e) {
              values->AddItem(block->data[k], ends[e].bytes);
            }
            values->EndEntry(begin + static_cast<std::int64_t>(k),
                             block->walk[k]);
          }
        });
      });
  if (!ok || !RunNative([&] { values->FinishLists(); })) {
    return nullptr;
  }
  return NewArrowColumn(std::move(values));
}

}  // namespace

PyObject *PrefixesMany(ZarvoObject *self, PyObject *strings) {
  if (StringColumn::IsExporter(strings)) {
    return PrefixesManyOfColumn(self, strings);
  }
  PythonPrefixes query{self, {}, Ref()};
  return AnswerPythonKeys(self, strings, query);
}

}  // namespace batch
}  // namespace zarvo_module
