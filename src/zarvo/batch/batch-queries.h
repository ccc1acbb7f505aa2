#ifndef ZARVO_BATCH_BATCH_QUERIES_H
#define ZARVO_BATCH_BATCH_QUERIES_H

#include "runtime/py-ref.h"

namespace zarvo_module {

// The batch queries: contains_many and prefixes_many on ZARVO (inherited
// by every class), get_many on the integer and payload classes. Each
// answers as the single query on the class's own lookup, for a list,
// tuple or other iterable of keys (a list of answers) or an Arrow column
// of strings (an ArrowColumn, or a list where a column cannot hold the
// answers).
extern const PyMethodDef kBatchQueryMethods[];
extern const PyMethodDef kIntBatchMethods[];
extern const PyMethodDef kIntCompletionBatchMethods[];
extern const PyMethodDef kBytesBatchMethods[];
extern const PyMethodDef kRecordBatchMethods[];

}  // namespace zarvo_module

#endif  // ZARVO_BATCH_BATCH_QUERIES_H
