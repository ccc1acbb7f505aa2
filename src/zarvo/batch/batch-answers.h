#ifndef ZARVO_BATCH_BATCH_ANSWERS_H
#define ZARVO_BATCH_BATCH_ANSWERS_H

#include "classes/int/int-lookups.h"
#include "classes/zarvo/zarvo-object.h"

namespace zarvo_module {
namespace batch {

// The batch queries once their arguments are bound, each over a Python
// iterable of keys (a list of answers) or an Arrow column of strings (an
// ArrowColumn, or a list where a column cannot hold the answers). Null
// with an error set.

// batch-membership.cc
PyObject *ContainsMany(ZarvoObject *self, PyObject *keys);
// batch-prefixes.cc
PyObject *PrefixesMany(ZarvoObject *self, PyObject *strings);
// batch-int-values.cc
PyObject *IntGetMany(ZarvoObject *self, const IntLookupOperations &lookups,
                     PyObject *keys, PyObject *default_value);
// batch-payloads.cc: BytesZARVO and RecordZARVO.
PyObject *PayloadGetMany(ZarvoObject *self, PyObject *keys,
                         PyObject *default_value);
// batch-records.cc: RecordZARVO's records of a column's keys as a
// list<struct> column, a missing or null key giving a null entry. When
// the format has no Arrow type, *mapped is false and nothing is answered
// (no error set).
PyObject *RecordGetManyOfColumn(ZarvoObject *self, PyObject *keys,
                                bool *mapped);

}  // namespace batch
}  // namespace zarvo_module

#endif  // ZARVO_BATCH_BATCH_ANSWERS_H
