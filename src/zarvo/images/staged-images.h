#ifndef ZARVO_IMAGES_STAGED_IMAGES_H
#define ZARVO_IMAGES_STAGED_IMAGES_H

#include <istream>
#include <string>
#include <vector>

#include "dictionary-unit.h"
#include "guide-unit.h"

#include "classes/zarvo/zarvo-object.h"

namespace zarvo_module {

// The images of a class's serialized object: the dictionary image, and for
// the completion classes the guide image after it.
struct ImageFormat {
  bool with_guide;
  // The OSError messages of an image that cannot be read.
  const char *bad_dictionary;
  const char *bad_guide;
};

extern const ImageFormat kZarvoImages;
extern const ImageFormat kCompletionImages;

// A class's images read into storage of their own, which needs no
// interpreter lock: the object changes only when they are installed, so a
// thread that reads a slow file lets every other thread query the object's
// old contents meanwhile.
class StagedImages {
 public:
  explicit StagedImages(const ImageFormat &format) : format_(format) {}

  StagedImages(const StagedImages &) = delete;
  StagedImages &operator=(const StagedImages &) = delete;

  // Reads the images; anything after them is left unread. Runs no
  // interpreter code.
  void Read(std::istream *input);

  // With the lock held: puts the images in place. When reading failed, the
  // object is left as a failed load has always left it (a bad dictionary
  // image clears the dictionary, a bad guide image both structures) and
  // OSError or MemoryError is raised; when a signal handler's exception
  // stopped the read (pending), nothing changes. False with an error set.
  bool Install(ZarvoObject *self);

 private:
  enum Outcome { NOT_READ, READ, BAD_DICTIONARY, BAD_GUIDE };

  const ImageFormat &format_;
  Outcome outcome_ = NOT_READ;
  // A failure to allocate or another exception of the core: what() of the
  // latter, empty for the former.
  bool native_failure_ = false;
  bool out_of_memory_ = false;
  std::string native_message_;
  std::vector<zarvodic::DictionaryUnit> dictionary_;
  std::vector<zarvodic::GuideUnit> guide_;
};

}  // namespace zarvo_module

#endif  // ZARVO_IMAGES_STAGED_IMAGES_H
