#ifndef ZARVO_IMAGES_IMAGE_LOADING_H
#define ZARVO_IMAGES_IMAGE_LOADING_H

#include <istream>

#include "classes/zarvo/zarvo-object.h"

namespace zarvo_module {

// Reads a class's serialized object from a stream into the object, in
// place: only the images the class has, anything after them is left
// unread. False with IOError (or MemoryError) set.
using ImageReader = bool (*)(ZarvoObject *self, std::istream *input);

// The reader of ZARVO: the dictionary image alone.
bool ReadZarvoImages(ZarvoObject *self, std::istream *input);

// Reads the dictionary image. On a short image the dictionary is cleared
// and IOError raised with the given message; on an allocation failure it
// stays as it was.
bool ReadDictionaryImage(ZarvoObject *self, std::istream *input,
                         const char *invalid_message);

// frombytes and load after their override step: data is exactly bytes or
// None (None raises TypeError "expected bytes, NoneType found"), path what
// load accepts. Both return the object itself.
PyObject *LoadFromBytes(ZarvoObject *self, PyObject *data, ImageReader read);
PyObject *LoadFromFile(ZarvoObject *self, PyObject *path, ImageReader read);

// The pickle form (class, arguments, serialized object): unpickling and
// copying call the class with the arguments and load the serialized object
// into what that gives. The serialized object comes from the class's
// tobytes, a Python override included.
PyObject *ReduceWithArguments(PyObject *self, PyObject *arguments);

}  // namespace zarvo_module

#endif  // ZARVO_IMAGES_IMAGE_LOADING_H
