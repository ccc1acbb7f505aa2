// contains_many: membership of many keys, walked together.

#include <cstring>
#include <vector>

#include "batch-walker.h"

#include "batch/arrow-column.h"
#include "batch/batch-answers.h"
#include "batch/batch-loops.h"
#include "classes/payload/bytes-class.h"

namespace zarvo_module {
namespace batch {
namespace {

// Membership of a key that reached its last node: what has_key decides
// after its walk. Payload keys must lead on to a payload; a payload key
// never holds a zero byte.
struct MembershipRule {
  ZarvoObject *self;
  bool payload;

  explicit MembershipRule(ZarvoObject *object)
      : self(object), payload(OperationsOf(object).b_has_key == BytesBHasKey) {
  }

  bool Excludes(const char *data, std::size_t length) const {
    return payload && std::memchr(data, '\0', length) != nullptr;
  }
  bool Holds(bool followed, zarvodic::BaseType index) const {
    if (!followed) {
      return false;
    }
    return payload ? BytesHasValue(self, index) : self->dct.has_value(index);
  }
};

// Walks keys [0, count) of a key source, setting out[i] to 1 or 0 for
// every key the source yields. Native.
template <typename Keys>
void WalkMembership(const MembershipRule &rule, std::size_t count, Keys &&keys,
                    unsigned char *out) {
  auto walked = [&](std::size_t i, const char **data,
                    zarvodic::SizeType *length) {
    if (!keys(i, data, length)) {
      return false;
    }
    if (rule.Excludes(*data, *length)) {
      out[i] = 0;
      return false;
    }
    return true;
  };
  struct Visitor {
    const MembershipRule &rule;
    unsigned char *out;
    bool OnNode(std::size_t, zarvodic::SizeType, zarvodic::BaseType) {
      return true;
    }
    void OnEnd(std::size_t i, bool followed, zarvodic::BaseType index) {
      out[i] = rule.Holds(followed, index) ? 1 : 0;
    }
  } visitor{rule, out};
  zarvodic::EndNodeWalker<kLanes>::Run(rule.self->dct, 0, count, walked,
                                       visitor);
}

struct PythonMembership {
  MembershipRule rule;
  std::vector<unsigned char> answers;

  bool Restart() {
    answers.clear();
    return true;
  }
  bool Grow(Py_ssize_t end) {
    return RunNative([&] { answers.resize(static_cast<std::size_t>(end)); });
  }
  // What `in` does with a key that is not a str.
  bool Put(Py_ssize_t i, PyObject *item, Block *block, std::size_t k) {
    if (PyUnicode_Check(item)) {
      return block->PutStr(k, item);
    }
    if (!CheckExactOrNone(item, &PyBytes_Type, "bytes")) {
      return false;
    }
    const int answer = OperationsOf(rule.self).b_has_key(
        rule.self, ByteKey::FromBytesOrNone(item), false);
    answers[static_cast<std::size_t>(i)] = static_cast<unsigned char>(answer);
    return answer >= 0;
  }
  bool Walk(const PythonKeys &, Py_ssize_t begin, const Block &block,
            std::size_t count) {
    WalkMembership(rule, count, block, answers.data() + begin);
    return true;
  }
  PyObject *Answer() {
    Ref list(PyList_New(static_cast<Py_ssize_t>(answers.size())));
    if (!list) {
      return nullptr;
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
      PyObject *answer = answers[i] ? Py_True : Py_False;
      Py_INCREF(answer);
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), answer);
    }
    return list.release();
  }
};

// A null key answers False: its byte stays 0.
struct ColumnMembership {
  MembershipRule rule;
  std::shared_ptr<ColumnValues> values;

  bool Allocate(std::int64_t n) {
    return RunNative([&] {
      values = std::make_shared<ColumnValues>();
      values->type = ColumnValues::BOOLEAN;
      values->length = n;
      values->bytes.assign(static_cast<std::size_t>(n), 0);
    });
  }
  void Walk(const ColumnKeys &keys, std::size_t count) {
    WalkMembership(rule, count, keys, values->bytes.data() + keys.begin);
  }
  PyObject *Answer() {
    if (!values->PackBits()) {
      return PyErr_NoMemory();
    }
    return NewArrowColumn(std::move(values));
  }
};

}  // namespace

PyObject *ContainsMany(ZarvoObject *self, PyObject *keys) {
  if (StringColumn::IsExporter(keys)) {
    ColumnMembership query{MembershipRule(self), nullptr};
    return AnswerColumn(self, keys, "contains_many", query);
  }
  PythonMembership query{MembershipRule(self), {}};
  return AnswerPythonKeys(self, keys, query);
}

}  // namespace batch
}  // namespace zarvo_module
