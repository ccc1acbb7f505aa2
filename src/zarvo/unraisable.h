#ifndef ZARVO_UNRAISABLE_H
#define ZARVO_UNRAISABLE_H

#include "py-ref.h"

namespace zarvo_module {

// Hands the pending exception to the interpreter's unraisable-exception
// hook, with the qualified name of the operation that could not raise it
// (for example "zarvo.IntZARVO.get_value") as the hook's object. The
// exception is cleared afterwards.
void ReportUnraisable(const char *context);

}  // namespace zarvo_module

#endif  // ZARVO_UNRAISABLE_H
