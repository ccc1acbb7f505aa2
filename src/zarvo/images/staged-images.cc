/*
 * Parses serialized images into staging vectors and then commits them to a live object. Read
 * raises no Python error: it records how far it got in outcome_ and the failure flags. Install,
 * called after it, turns that record into a swap or a clearing of the structures, has an unused
 * view released, and raises the matching exception.
 */
#include "images/staged-images.h"

#include <new>
#include <stdexcept>

#include "image-io.h"

#include "classes/completion/completion-class.h"
#include "images/zero-copy.h"

namespace zarvo_module {

// The null guide message is never used: without with_guide, Read cannot end in BAD_GUIDE.
const ImageFormat kZarvoImages = {false, "Invalid data format", nullptr};
const ImageFormat kCompletionImages = {
    true, "Invalid data format: can't load _zarvo.Dictionary",
    "Invalid data format: can't load _zarvo.Guide"};

void StagedImages::Read(std::istream *input) {
  Outcome reached = BAD_DICTIONARY;
  try {
    if (!zarvodic::ReadImage(input, &dictionary_)) {
      outcome_ = BAD_DICTIONARY;
      return;
    }
    // From here an exception counts against the guide, and Install then clears both structures;
    // one thrown by the dictionary read keeps the old ones.
    reached = BAD_GUIDE;
    if (format_.with_guide && !zarvodic::ReadImage(input, &guide_)) {
      outcome_ = BAD_GUIDE;
      return;
    }
    outcome_ = READ;
  } catch (const std::bad_alloc &) {
    outcome_ = reached;
    native_failure_ = out_of_memory_ = true;
  } catch (const std::length_error &) {
    // An impossible length asked of a container ends as MemoryError too, like a failed allocation.
    outcome_ = reached;
    native_failure_ = out_of_memory_ = true;
  } catch (const std::exception &error) {
    outcome_ = reached;
    native_failure_ = true;
    native_message_ = error.what();
  }
}

bool StagedImages::Install(ZarvoObject *self) {
  if (PyErr_Occurred()) {
    return false;
  }
  MarkChanged(self);
  zarvodic::Guide *guide =
      format_.with_guide ? &AsCompletion(self)->guide : nullptr;
  switch (outcome_) {
    case READ:
      self->dct.SwapUnitsBuf(&dictionary_);
      if (guide != nullptr) {
        guide->SwapUnitsBuf(&guide_);
      }
      break;
    case BAD_DICTIONARY:
      // A dictionary that could not be allocated leaves the old one.
      if (!native_failure_) {
        self->dct.Clear();
      }
      break;
    case NOT_READ:
    case BAD_GUIDE:
      // No new dictionary is left beside the old guide.
      self->dct.Clear();
      if (guide != nullptr) {
        guide->Clear();
      }
      break;
  }
  // Must come after the structures are settled, as it looks at where their units lie now.
  ReleaseUnusedView(self);
  if (outcome_ == READ) {
    return true;
  }
  if (out_of_memory_) {
    PyErr_NoMemory();
  } else if (native_failure_) {
    PyErr_SetString(PyExc_RuntimeError, native_message_.c_str());
  } else {
    PyErr_SetString(PyExc_OSError, outcome_ == BAD_GUIDE
                                       ? format_.bad_guide
                                       : format_.bad_dictionary);
  }
  return false;
}

}  // namespace zarvo_module
