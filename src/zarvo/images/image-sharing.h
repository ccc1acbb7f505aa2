#ifndef ZARVO_IMAGES_IMAGE_SHARING_H
#define ZARVO_IMAGES_IMAGE_SHARING_H

#include "runtime/py-ref.h"

namespace zarvo_module {

// What every class has for other processes and engines: __reduce_ex__
// (the image out of band at protocol 5, a file by reference after
// mmapref), __sizeof__, viewbuffer, mmapref, release and the context
// manager that calls it. Set on ZARVO, inherited by the others.
extern const PyMethodDef kSharingMethods[];
// nbytes and borrowed.
extern PyGetSetDef kSharingProperties[];

// Adds the module's functions that rebuild pickled objects (_rebuild,
// _rebuild_mapped) and register the classes' sizes with a size dispatcher
// (_register_sizeof). False with an error set.
bool AddSharingFunctions(PyObject *module);

}  // namespace zarvo_module

#endif  // ZARVO_IMAGES_IMAGE_SHARING_H
