#include "classes/zarvo/zarvo-encoded-keys.h"

#include <algorithm>
#include <climits>
#include <cstring>

#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>
#endif
#include <system_error>
#include <thread>

#include "classes/zarvo/zarvo-item-prefetch.h"
#include "runtime/native-errors.h"
#include "runtime/type-checks.h"

namespace zarvo_module {
namespace {

// Appends item to list as the generic path has it: a str as its UTF-8
// bytes, anything else as it is.
bool AppendEncoded(PyObject *item, PyObject *list) {
  if (!PyUnicode_Check(item)) {
    return PyList_Append(list, item) == 0;
  }
  Ref encoded(PyUnicode_AsUTF8String(item));
  return encoded && PyList_Append(list, encoded.get()) == 0;
}

bool AppendEncodedRest(PyObject *iterator, PyObject *list) {
  for (;;) {
    Ref item(PyIter_Next(iterator));
    if (!item) {
      return !PyErr_Occurred();
    }
    if (!AppendEncoded(item.get(), list)) {
      return false;
    }
  }
}

// The eight bytes of a key from offset on, read big-endian, zero-padded.
std::uint64_t HeadAt(const char *data, std::size_t length,
                     std::size_t offset) {
  std::uint64_t head = 0;
  for (std::size_t i = offset; i < offset + 8; ++i) {
    head =
        (head << 8) | (i < length ? static_cast<unsigned char>(data[i]) : 0u);
  }
  return head;
}

// Below this many entries, or this deep, a run is sorted by whole
// comparisons. A level costs a read of each key, a comparison two, so
// levels pay down to small runs.
constexpr std::size_t MIN_RUN = 4;
constexpr std::size_t MAX_DEPTH = 32;

// The cores this process may run on: under an affinity mask of one core,
// slices sorted apart only add their merges.
unsigned UsableCores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  return std::thread::hardware_concurrency();
}

bool IsPair(PyObject *item) {
  return PyTuple_CheckExact(item) && PyTuple_GET_SIZE(item) == 2;
}

}  // namespace

EncodedKeys::~EncodedKeys() { Clear(); }

bool EncodedKeys::Append(Ref owner, const char *data, std::size_t length,
                         zarvodic::ValueType value) {
  return RunNative([&] {
    const std::uint64_t head = HeadAt(data, length, 0);
    // Room for the owner first, so that no step after the entry's can fail.
    if (owners_.size() == owners_.capacity()) {
      owners_.reserve(owners_.empty() ? 64 : owners_.size() * 2);
    }
    entries_.push_back({head, data, static_cast<std::uint32_t>(length), value,
                        static_cast<std::uint32_t>(entries_.size())});
    owners_.push_back(owner.release());
  });
}

int EncodedKeys::AppendKey(PyObject *key, zarvodic::ValueType value) {
  // Lengths and positions are held in 32 bits.
  if (entries_.size() >= MAX_KEYS) {
    return 0;
  }
  if (PyBytes_CheckExact(key)) {
    const Py_ssize_t size = PyBytes_GET_SIZE(key);
    if (static_cast<std::size_t>(size) > MAX_LENGTH) {
      return 0;
    }
    return Append(Ref::Borrow(key), PyBytes_AS_STRING(key),
                  static_cast<std::size_t>(size), value)
               ? 1
               : -1;
  }
  if (IsCompactAscii(key)) {
    const Py_ssize_t size = PyUnicode_GET_LENGTH(key);
    if (static_cast<std::size_t>(size) > MAX_LENGTH) {
      return 0;
    }
    return Append(Ref::Borrow(key),
                  static_cast<const char *>(PyUnicode_DATA(key)),
                  static_cast<std::size_t>(size), value)
               ? 1
               : -1;
  }
  // UTF-8 takes at most four bytes per character.
  if (static_cast<std::size_t>(PyUnicode_GET_LENGTH(key)) > MAX_LENGTH / 4) {
    return 0;
  }
  Ref encoded(PyUnicode_AsUTF8String(key));
  if (!encoded) {
    return -1;
  }
  const char *data = PyBytes_AS_STRING(encoded.get());
  const std::size_t size =
      static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get()));
  return Append(std::move(encoded), data, size, value) ? 1 : -1;
}

// 1 when the pair was taken, 0 when it is not of the form the native sort
// orders like the interpreter (nothing raised), -1 on error.
int EncodedKeys::AppendPair(PyObject *item) {
  if (!IsPair(item)) {
    return 0;
  }
  PyObject *key = PyTuple_GET_ITEM(item, 0);
  PyObject *number = PyTuple_GET_ITEM(item, 1);
  if (Py_TYPE(key) != pair_key_type_ || !PyLong_CheckExact(number)) {
    return 0;
  }
  int overflow = 0;
  const long value = PyLong_AsLongAndOverflow(number, &overflow);
  if (overflow != 0 || value < 0 || value > INT32_MAX) {
    return 0;
  }
  const int appended = AppendKey(key, static_cast<zarvodic::ValueType>(value));
  if (appended == 0) {
    return 0;
  }
  if (appended < 0) {
    // The generic path encodes the keys only once they are sorted, and
    // raises there (or at an earlier item); let it.
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
      return -1;
    }
    PyErr_Clear();
    return 0;
  }
  if (PyList_Append(pairs_.get(), item) < 0) {
    return -1;
  }
  return 1;
}

int EncodedKeys::Collect(PyObject *iterable, Ref *list) {
  Ref iterator(PyObject_GetIter(iterable));
  if (!iterator) {
    return -1;
  }
  bool first = true;
  // The iterator of a list gives its items in order, and nothing here
  // changes the list, so the items ahead are known.
  const bool is_list = PyList_CheckExact(iterable);
  for (Py_ssize_t position = 0;; ++position) {
    if (is_list) {
      PrefetchItem(PySequence_Fast_ITEMS(iterable), position,
                   PyList_GET_SIZE(iterable));
    }
    Ref item(PyIter_Next(iterator.get()));
    if (!item) {
      return PyErr_Occurred() ? -1 : 1;
    }
    if (first) {
      first = false;
      if (IsPair(item.get())) {
        PyObject *key = PyTuple_GET_ITEM(item.get(), 0);
        if (PyUnicode_CheckExact(key) || PyBytes_CheckExact(key)) {
          pair_key_type_ = Py_TYPE(key);
        }
        pairs_ = Ref(PyList_New(0));
        if (!pairs_) {
          return -1;
        }
      }
    }
    int taken;
    if (pairs_) {
      taken = AppendPair(item.get());
    } else if (PyUnicode_Check(item.get()) || PyBytes_CheckExact(item.get())) {
      taken = AppendKey(item.get(), 0);
    } else {
      taken = 0;
    }
    if (taken < 0) {
      return -1;
    }
    if (taken == 0) {
      // The interpreter sorts (or refuses) what came.
      Ref collected(pairs_ ? Ref::Borrow(pairs_.get()) : Ref(NewKeyList()));
      if (!collected || !AppendEncoded(item.get(), collected.get()) ||
          !AppendEncodedRest(iterator.get(), collected.get())) {
        return -1;
      }
      *list = std::move(collected);
      return 0;
    }
  }
}

void EncodedKeys::SortRun(Entry *begin, Entry *end, std::size_t depth) {
  const std::size_t offset = 8 * depth;
  // A key's bytes from offset on: how many of them the head holds.
  const auto held = [offset](const Entry &e) {
    return std::min<std::size_t>(e.length - offset, 8);
  };
  const auto by_value = [](const Entry &a, const Entry &b) {
    return a.value != b.value ? a.value < b.value : a.position < b.position;
  };
  if (static_cast<std::size_t>(end - begin) < MIN_RUN || depth >= MAX_DEPTH) {
    std::sort(begin, end, [offset, &by_value](const Entry &a, const Entry &b) {
      const std::size_t common = std::min(a.length, b.length) - offset;
      const int order = std::memcmp(a.data + offset, b.data + offset, common);
      if (order != 0) {
        return order < 0;
      }
      return a.length != b.length ? a.length < b.length : by_value(a, b);
    });
    return;
  }
  // A key that ends within the head sorts before the ones it is a prefix
  // of, whose next bytes may be zeros like its padding.
  std::sort(begin, end, [&held](const Entry &a, const Entry &b) {
    return a.head != b.head ? a.head < b.head : held(a) < held(b);
  });
  for (Entry *run = begin; run != end;) {
    Entry *run_end = run + 1;
    while (run_end != end && run_end->head == run->head &&
           held(*run_end) == held(*run)) {
      ++run_end;
    }
    if (run_end - run > 1) {
      if (held(*run) < 8) {
        // The same key throughout.
        std::sort(run, run_end, by_value);
      } else {
        const std::uint64_t head = run->head;
        for (Entry *e = run; e != run_end; ++e) {
          e->head = HeadAt(e->data, e->length, offset + 8);
        }
        SortRun(run, run_end, depth + 1);
        // The merges of the slices compare the first heads again.
        for (Entry *e = run; e != run_end; ++e) {
          e->head = head;
        }
      }
    }
    run = run_end;
  }
}

// The order is total (equal keys and values fall back on the input
// position), so however the work is split the result is the one order.
// Large inputs are cut by their heads into a range per thread, which sort
// side by side and need no merge; a thread that cannot be started leaves
// its range to this one.
void EncodedKeys::Sort() {
  const std::size_t n = entries_.size();
  const std::size_t slices =
      std::min<std::size_t>({UsableCores(), MAX_SORT_THREADS, n / MIN_SLICE});
  if (slices < 2) {
    SortRun(entries_.data(), entries_.data() + n, 0);
    return;
  }
  const std::vector<std::size_t> bounds = PartitionByHead(slices);
  const auto sort_range = [this, &bounds](std::size_t i) {
    SortRun(entries_.data() + bounds[i], entries_.data() + bounds[i + 1], 0);
  };
  std::vector<std::thread> workers;
  std::vector<std::size_t> left_over;
  for (std::size_t i = 1; i + 1 < bounds.size(); ++i) {
    try {
      workers.emplace_back(sort_range, i);
    } catch (const std::system_error &) {
      left_over.push_back(i);
    }
  }
  sort_range(0);
  for (std::size_t i : left_over) {
    sort_range(i);
  }
  for (std::thread &worker : workers) {
    worker.join();
  }
}

// Splitting heads drawn from a sorted sample, so that the ranges come out
// about even unless many keys share a head: a head goes whole to one
// range. The entries are moved into their ranges in place (each swap puts
// one entry home), so the split costs no memory.
std::vector<std::size_t> EncodedKeys::PartitionByHead(std::size_t slices) {
  const std::size_t n = entries_.size();
  const std::size_t samples = SAMPLES_PER_SLICE * slices;
  std::vector<std::uint64_t> sample(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    sample[i] = entries_[i * (n / samples)].head;
  }
  std::sort(sample.begin(), sample.end());
  std::vector<std::uint64_t> splitters;
  for (std::size_t i = 1; i < slices; ++i) {
    const std::uint64_t splitter = sample[i * samples / slices];
    if (splitters.empty() || splitter > splitters.back()) {
      splitters.push_back(splitter);
    }
  }
  const auto range_of = [&splitters](const Entry &e) {
    return static_cast<std::size_t>(
        std::upper_bound(splitters.begin(), splitters.end(), e.head) -
        splitters.begin());
  };
  const std::size_t ranges = splitters.size() + 1;
  std::vector<std::size_t> bounds(ranges + 1, 0);
  for (const Entry &e : entries_) {
    ++bounds[range_of(e) + 1];
  }
  for (std::size_t i = 0; i < ranges; ++i) {
    bounds[i + 1] += bounds[i];
  }
  std::vector<std::size_t> next(bounds.begin(), bounds.end() - 1);
  for (std::size_t range = 0; range < ranges; ++range) {
    while (next[range] < bounds[range + 1]) {
      Entry &e = entries_[next[range]];
      const std::size_t home = range_of(e);
      if (home == range) {
        ++next[range];
      } else {
        std::swap(e, entries_[next[home]++]);
      }
    }
  }
  return bounds;
}

void EncodedKeys::CopyKeys(std::size_t begin, std::size_t end,
                           std::vector<char> *bytes) const {
  bytes->clear();
  for (std::size_t i = begin; i < end; ++i) {
    bytes->insert(bytes->end(), entries_[i].data,
                  entries_[i].data + entries_[i].length);
  }
}

void EncodedKeys::Release(std::size_t end) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  const std::uintptr_t page =
      static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t base =
      reinterpret_cast<std::uintptr_t>(entries_.data());
  const std::uintptr_t from =
      (base + released_bytes_ + page - 1) & ~(page - 1);
  const std::uintptr_t to = (base + end * sizeof(Entry)) & ~(page - 1);
  if (to > from) {
    madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
    released_bytes_ = to - base;
  }
#else
  (void)end;
#endif
}

void EncodedKeys::Clear() {
  released_bytes_ = 0;
  std::vector<Entry>().swap(entries_);
  std::vector<PyObject *> owners;
  owners.swap(owners_);
  for (PyObject *owner : owners) {
    Py_DECREF(owner);
  }
}

PyObject *EncodedKeys::NewKeyList() const {
  Ref list(PyList_New(static_cast<Py_ssize_t>(entries_.size())));
  if (!list) {
    return nullptr;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    PyObject *key =
        PyBytes_FromStringAndSize(data(i), static_cast<Py_ssize_t>(length(i)));
    if (key == nullptr) {
      return nullptr;
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), key);
  }
  return list.release();
}

PyObject *EncodedKeys::NewList() const {
  if (!pairs_) {
    return NewKeyList();
  }
  Ref list(PyList_New(static_cast<Py_ssize_t>(entries_.size())));
  if (!list) {
    return nullptr;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    PyObject *pair = PyList_GET_ITEM(
        pairs_.get(), static_cast<Py_ssize_t>(entries_[i].position));
    Py_INCREF(pair);
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
  }
  return list.release();
}

}  // namespace zarvo_module
