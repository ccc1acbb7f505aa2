#ifndef ZARVO_IMAGES_IMAGE_LOADING_H
#define ZARVO_IMAGES_IMAGE_LOADING_H

#include "classes/zarvo/zarvo-object.h"
#include "images/staged-images.h"

namespace zarvo_module {

// frombytes and load after their override step: data is exactly bytes or
// None (None raises TypeError "expected bytes, NoneType found"), path what
// load accepts. The images are read without the interpreter lock and put
// in place once complete. Both return the object itself.
PyObject *LoadFromBytes(ZarvoObject *self, PyObject *data,
                        const ImageFormat &format);
PyObject *LoadFromFile(ZarvoObject *self, PyObject *path,
                       const ImageFormat &format);

// Reads the images from an open descriptor without the interpreter lock,
// no further than they reach, then puts them in place. The object itself,
// or null with an error set.
PyObject *LoadFromDescriptor(ZarvoObject *self, int descriptor,
                             const ImageFormat &format);

// Reads the images from memory that stays valid and unchanged meanwhile.
// True, or false with an error set.
bool LoadFromMemory(ZarvoObject *self, const char *data, std::size_t size,
                    const ImageFormat &format);

// The pickle form (class, arguments, serialized object): unpickling and
// copying call the class with the arguments and load the serialized object
// into what that gives. The serialized object comes from the class's
// tobytes, a Python override included.
PyObject *ReduceWithArguments(PyObject *self, PyObject *arguments);

}  // namespace zarvo_module

#endif  // ZARVO_IMAGES_IMAGE_LOADING_H
