#ifndef ZARVO_IMAGES_ZERO_COPY_H
#define ZARVO_IMAGES_ZERO_COPY_H

#include <cstddef>

#include "images/image-loading.h"

namespace zarvo_module {

// Points a class's core structures into a serialized object in memory
// (the images the class has, anything after them ignored), all or
// nothing: false, changing nothing, when an image is truncated or its
// units are misaligned.
using ImageMapper = bool (*)(ZarvoObject *self, const char *data,
                             std::size_t size);

bool MapZarvoImages(ZarvoObject *self, const char *data, std::size_t size);
bool MapCompletionImages(ZarvoObject *self, const char *data,
                         std::size_t size);

// Releases the object's view once no core structure points into it any
// more. Called after every operation that replaces a structure (reading,
// building, mapping), whether it succeeded or not: a failure that left a
// structure as it was keeps the view.
void ReleaseUnusedView(ZarvoObject *self);

// frombuffer and mmap of a class: the images are mapped where the memory
// allows it; a misaligned or damaged image goes through the class's
// images format instead, read as frombytes and load read them, raising
// what they raise. Both return the object itself.
// With copy false, a buffer whose images cannot be mapped in place for
// their alignment raises ValueError instead of being copied.
PyObject *LoadFromBuffer(ZarvoObject *self, PyObject *buffer, ImageMapper map,
                         const ImageFormat &format, bool copy = true);
// With a stamp, the file must be a regular one, and the map remembers it
// (its real path, size and modification time) for pickles by reference; a
// stamp with a path is what the file must still match (ValueError if not).
PyObject *LoadFromMap(ZarvoObject *self, PyObject *path, ImageMapper map,
                      const ImageFormat &format, FileStamp *stamp = nullptr);

// frombuffer and mmap of ZARVO and of CompletionZARVO.
extern const PyMethodDef kZeroCopyMethods[];
extern const PyMethodDef kCompletionZeroCopyMethods[];

}  // namespace zarvo_module

#endif  // ZARVO_IMAGES_ZERO_COPY_H
