#ifndef ZARVO_CLASSES_PAYLOAD_RECORD_CLASS_H
#define ZARVO_CLASSES_PAYLOAD_RECORD_CLASS_H

#include "classes/payload/bytes-class.h"

namespace zarvo_module {

// The instance layout of RecordZARVO: a BytesZARVO whose payloads are
// records packed with one struct format. Its table is BytesZARVO's with
// unpack_payloads and items replaced.
struct RecordObject : BytesObject {
  // The struct.Struct of the format; None before the constructor sets it.
  // Any Python object could sit here, so the class takes part in the
  // cyclic garbage collector.
  PyObject *struct_;
};

inline RecordObject *AsRecord(PyObject *object) {
  return static_cast<RecordObject *>(AsBytes(object));
}

PyTypeObject *RecordType();

// The constructor arguments of the pickle form: (format, None, False,
// separator), or () for an object never constructed.
PyObject *RecordArguments(PyObject *self);

// Readies the type and fills its table from BytesZARVO's, which must be
// ready.
bool InitRecordType();

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_PAYLOAD_RECORD_CLASS_H
