// Objects that other processes share: the image handed to a pickler out
// of band (protocol 5) or a mapped file named by reference, the memory an
// object keeps alive, and letting go of a borrowed buffer or map.

#include "images/image-sharing.h"

#include <cstdint>
#include <initializer_list>
#include <string>

#include "classes/completion/completion-class.h"
#include "classes/int/int-class.h"
#include "classes/int/int-completion-class.h"
#include "classes/payload/bytes-class.h"
#include "classes/payload/record-class.h"
#include "classes/zarvo/zarvo-class.h"
#include "images/image-streams.h"
#include "images/zero-copy.h"
#include "runtime/module-state.h"
#include "runtime/operation-table.h"
#include "runtime/py-helpers.h"

namespace zarvo_module {
namespace {

bool HasGuide(ZarvoObject *self) {
  return PyObject_TypeCheck(AsPyObject(self), CompletionType());
}

// The first native class on type's chain of layouts.
PyTypeObject *NativeClassOf(PyTypeObject *type) {
  PyTypeObject *const natives[] = {ZarvoType(),    CompletionType(),
                                   BytesType(),    RecordType(),
                                   IntZarvoType(), IntCompletionType()};
  for (PyTypeObject *t = type; t != nullptr; t = t->tp_base) {
    for (PyTypeObject *native : natives) {
      if (t == native) {
        return native;
      }
    }
  }
  return nullptr;
}

// The length of tobytes() of the nearest native class.
std::size_t ImageBytes(ZarvoObject *self) {
  std::size_t size = self->dct.file_size();
  if (HasGuide(self)) {
    size += AsCompletion(self)->guide.file_size();
  }
  return size;
}

// The payload classes' lookup enumerator follows every load.
bool RenewAfterLoad(ZarvoObject *self) {
  return !PyObject_TypeCheck(AsPyObject(self), BytesType()) ||
         BytesOperationsOf(self).update_completer(self);
}

PyObject *LoadBufferInPlace(ZarvoObject *self, PyObject *buffer, bool copy) {
  Ref result(HasGuide(self) ? LoadFromBuffer(self, buffer, MapCompletionImages,
                                             kCompletionImages, copy)
                            : LoadFromBuffer(self, buffer, MapZarvoImages,
                                             kZarvoImages, copy));
  return result && RenewAfterLoad(self) ? result.release() : nullptr;
}

PyObject *LoadMapInPlace(ZarvoObject *self, PyObject *path, FileStamp *stamp) {
  Ref result(HasGuide(self) ? LoadFromMap(self, path, MapCompletionImages,
                                          kCompletionImages, stamp)
                            : LoadFromMap(self, path, MapZarvoImages,
                                          kZarvoImages, stamp));
  return result && RenewAfterLoad(self) ? result.release() : nullptr;
}

// The arguments that give an empty object of self's kind: its separator,
// and the record format of RecordZARVO.
PyObject *ConstructorArguments(PyObject *self) {
  if (PyObject_TypeCheck(self, RecordType())) {
    return RecordArguments(self);
  }
  if (PyObject_TypeCheck(self, BytesType())) {
    return BytesArguments(self, nullptr);
  }
  return PyTuple_New(0);
}

// Whether type's attribute name is the one its nearest native class has:
// a Python subclass may have replaced it.
int Inherits(PyTypeObject *type, PyTypeObject *native, const char *name) {
  if (type == native) {
    return 1;
  }
  Ref own(PyObject_GetAttrString(reinterpret_cast<PyObject *>(type), name));
  Ref base(
      own ? PyObject_GetAttrString(reinterpret_cast<PyObject *>(native), name)
          : nullptr);
  return base ? own.get() == base.get() : -1;
}

// The instance dictionary of a subclass's object when it holds anything,
// else None.
PyObject *InstanceState(PyObject *self) {
  if (Py_TYPE(self)->tp_dictoffset == 0) {
    Py_RETURN_NONE;
  }
  Ref dict(PyObject_GenericGetDict(self, nullptr));
  if (!dict) {
    return nullptr;
  }
  if (PyDict_GET_SIZE(dict.get()) == 0) {
    Py_RETURN_NONE;
  }
  return dict.release();
}

// The image as a pickle buffer: the held buffer itself when the object
// serves from a read-only one, else a new copy of the image.
PyObject *ImageBuffer(ZarvoObject *self) {
  const std::size_t size = ImageBytes(self);
  PyObject *exporter = self->view.exporter();
  if (exporter != nullptr && !self->view.writable() &&
      self->view.size() >= size) {
    Ref whole(PyMemoryView_FromObject(exporter));
    if (!whole) {
      return nullptr;
    }
    // Sliced by bytes only: an exporter of wider items (array('i'), a
    // matrix) gets the copy below.
    const Py_buffer *exported = PyMemoryView_GET_BUFFER(whole.get());
    if (exported->buf == self->view.data() && exported->ndim == 1 &&
        exported->itemsize == 1) {
      Ref image(
          PySequence_GetSlice(whole.get(), 0, static_cast<Py_ssize_t>(size)));
      return image ? PyPickleBuffer_FromObject(image.get()) : nullptr;
    }
  }
  Ref image(OperationsOf(self).tobytes(self, false));
  return image ? PyPickleBuffer_FromObject(image.get()) : nullptr;
}

PyObject *ModuleFunction(const char *name) {
  PyObject *function = PyDict_GetItemString(module_state.globals, name);
  if (function == nullptr) {
    PyErr_Format(PyExc_AttributeError, "module 'zarvo' has no attribute '%s'",
                 name);
    return nullptr;
  }
  Py_INCREF(function);
  return function;
}

PyObject *ReduceToBuffer(PyObject *self) {
  Ref rebuild(ModuleFunction("_rebuild"));
  Ref cls(rebuild ? PyObject_GetAttr(self, names.class_) : nullptr);
  Ref arguments(cls ? ConstructorArguments(self) : nullptr);
  Ref image(arguments ? ImageBuffer(AsZarvo(self)) : nullptr);
  Ref state(image ? InstanceState(self) : nullptr);
  if (!state) {
    return nullptr;
  }
  return Py_BuildValue("(O(OOOO))", rebuild.get(), cls.get(), arguments.get(),
                       image.get(), state.get());
}

PyObject *ReduceToFile(PyObject *self, const FileStamp &stamp) {
  Ref rebuild(ModuleFunction("_rebuild_mapped"));
  Ref cls(rebuild ? PyObject_GetAttr(self, names.class_) : nullptr);
  Ref arguments(cls ? ConstructorArguments(self) : nullptr);
  Ref path(arguments ? PyUnicode_DecodeFSDefaultAndSize(
                           stamp.path.data(),
                           static_cast<Py_ssize_t>(stamp.path.size()))
                     : nullptr);
  Ref state(path ? InstanceState(self) : nullptr);
  if (!state) {
    return nullptr;
  }
  return Py_BuildValue("(O(OOOKLO))", rebuild.get(), cls.get(),
                       arguments.get(), path.get(),
                       static_cast<unsigned long long>(stamp.size),
                       static_cast<long long>(stamp.mtime_ns), state.get());
}

// Protocols 0 to 4 get what __reduce__ gives, as they always have. At 5
// the image goes to the pickler as a buffer it may keep out of band; a
// subclass that replaced __reduce__, tobytes or frombytes keeps its own
// form. A map made by mmapref names its file at every protocol.
PyObject *ReduceExMethod(PyObject *self, PyObject *protocol_argument) {
  const long protocol = PyLong_AsLong(protocol_argument);
  if (protocol == -1 && PyErr_Occurred()) {
    return nullptr;
  }
  PyTypeObject *type = Py_TYPE(self);
  PyTypeObject *native = NativeClassOf(type);
  const int plain_reduce = Inherits(type, native, "__reduce__");
  if (plain_reduce < 0) {
    return nullptr;
  }
  ZarvoObject *zarvo = AsZarvo(self);
  if (plain_reduce && zarvo->view.mapped_file() &&
      !zarvo->view.stamp().path.empty()) {
    return ReduceToFile(self, zarvo->view.stamp());
  }
  if (plain_reduce && protocol >= 5) {
    const int plain_images = Inherits(type, native, "tobytes");
    const int plain_loads =
        plain_images > 0 ? Inherits(type, native, "frombytes") : plain_images;
    if (plain_loads < 0) {
      return nullptr;
    }
    if (plain_loads) {
      return ReduceToBuffer(self);
    }
  }
  return PyObject_CallMethod(self, "__reduce__", nullptr);
}

// An object of cls, made by cls.__new__ and the constructor of its
// nearest native class with arguments, so that a subclass whose __init__
// takes other arguments is rebuilt too.
PyObject *NewEmpty(PyObject *cls, PyObject *arguments) {
  if (!PyType_Check(cls) ||
      !PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(cls), ZarvoType())) {
    PyErr_Format(PyExc_TypeError, "expected a ZARVO class, got %.200s",
                 Py_TYPE(cls)->tp_name);
    return nullptr;
  }
  if (!PyTuple_Check(arguments)) {
    PyErr_Format(PyExc_TypeError, "expected a tuple of arguments, got %.200s",
                 Py_TYPE(arguments)->tp_name);
    return nullptr;
  }
  Ref object(PyObject_CallMethod(cls, "__new__", "O", cls));
  if (!object) {
    return nullptr;
  }
  if (!PyObject_TypeCheck(object.get(), ZarvoType())) {
    PyErr_Format(PyExc_TypeError, "%.200s.__new__ gave %.200s",
                 reinterpret_cast<PyTypeObject *>(cls)->tp_name,
                 Py_TYPE(object.get())->tp_name);
    return nullptr;
  }
  PyTypeObject *native = NativeClassOf(Py_TYPE(object.get()));
  if (native->tp_init(object.get(), arguments, nullptr) < 0) {
    return nullptr;
  }
  return object.release();
}

bool RestoreState(PyObject *object, PyObject *state) {
  if (state == Py_None) {
    return true;
  }
  if (Py_TYPE(object)->tp_dictoffset == 0 || !PyDict_Check(state)) {
    PyErr_Format(PyExc_TypeError,
                 "cannot restore the attributes of a %.200s object",
                 Py_TYPE(object)->tp_name);
    return false;
  }
  Ref dict(PyObject_GenericGetDict(object, nullptr));
  return dict && PyDict_Update(dict.get(), state) == 0;
}

// _rebuild(cls, arguments, image, state): image arrives as bytes when it
// travelled in band and is loaded as frombytes loads it; a buffer handed
// back out of band is served in place, as frombuffer serves it.
PyObject *RebuildFunction(PyObject *, PyObject *const *args, Py_ssize_t num) {
  if (num != 4) {
    PyErr_Format(PyExc_TypeError, "_rebuild() takes 4 arguments (%zd given)",
                 num);
    return nullptr;
  }
  Ref object(NewEmpty(args[0], args[1]));
  if (!object) {
    return nullptr;
  }
  ZarvoObject *zarvo = AsZarvo(object.get());
  Ref loaded(PyBytes_CheckExact(args[2])
                 ? OperationsOf(zarvo).frombytes(zarvo, args[2], false)
                 : LoadBufferInPlace(zarvo, args[2], true));
  if (!loaded || !RestoreState(object.get(), args[3])) {
    return nullptr;
  }
  return object.release();
}

// _rebuild_mapped(cls, arguments, path, size, mtime_ns, state): maps the
// file the pickle names, which must not have changed since.
PyObject *RebuildMappedFunction(PyObject *, PyObject *const *args,
                                Py_ssize_t num) {
  if (num != 6) {
    PyErr_Format(PyExc_TypeError,
                 "_rebuild_mapped() takes 6 arguments (%zd given)", num);
    return nullptr;
  }
  FileStamp stamp;
  if (!ImageFileName(args[2], &stamp.path)) {
    return nullptr;
  }
  stamp.size = PyLong_AsUnsignedLongLong(args[3]);
  stamp.mtime_ns = PyLong_AsLongLong(args[4]);
  if (PyErr_Occurred()) {
    return nullptr;
  }
  Ref object(NewEmpty(args[0], args[1]));
  if (!object) {
    return nullptr;
  }
  Ref loaded(LoadMapInPlace(AsZarvo(object.get()), args[2], &stamp));
  if (!loaded || !RestoreState(object.get(), args[5])) {
    return nullptr;
  }
  return object.release();
}

// _register_sizeof(dispatch): what the dask.sizeof entry point calls, so
// that an engine's size dispatcher asks the classes their __sizeof__.
PyObject *RegisterSizeofFunction(PyObject *, PyObject *dispatch) {
  Ref getsizeof(PyObject_GetAttrString(module_state.sys_module, "getsizeof"));
  if (!getsizeof) {
    return nullptr;
  }
  for (PyTypeObject *type :
       {ZarvoType(), CompletionType(), BytesType(), RecordType(),
        IntZarvoType(), IntCompletionType()}) {
    Ref done(PyObject_CallMethod(dispatch, "register", "OO", type,
                                 getsizeof.get()));
    if (!done) {
      return nullptr;
    }
  }
  Py_RETURN_NONE;
}

// The memory the object keeps alive: its own layout, and either the
// buffer or map it borrows or the structures it owns (the completion
// classes keep the automaton of their last build).
PyObject *SizeOfMethod(PyObject *self, PyObject *) {
  ZarvoObject *zarvo = AsZarvo(self);
  std::size_t size = static_cast<std::size_t>(Py_TYPE(self)->tp_basicsize);
  if (!zarvo->view.empty()) {
    size += zarvo->view.size();
  } else {
    size += zarvo->dct.total_size();
    if (HasGuide(zarvo)) {
      size += AsCompletion(zarvo)->guide.total_size();
    }
  }
  const std::size_t transitions = zarvo->zarvo.size();
  size += transitions * (sizeof(zarvodic::BaseUnit) + 1) + transitions / 8;
  return PyLong_FromSize_t(size);
}

PyObject *ViewBufferMethod(PyObject *self, PyObject *buffer) {
  return LoadBufferInPlace(AsZarvo(self), buffer, false);
}

PyObject *MmapRefMethod(PyObject *self, PyObject *path) {
  FileStamp stamp;
  return LoadMapInPlace(AsZarvo(self), path, &stamp);
}

// Empties the object, so that nothing points into a borrowed buffer or map
// any more, then lets go of it. A suspended walk sees a new generation and
// ends in the empty contents.
PyObject *ReleaseMethod(PyObject *self, PyObject *) {
  ZarvoObject *zarvo = AsZarvo(self);
  MarkChanged(zarvo);
  zarvo->dct.Clear();
  zarvo->zarvo.Clear();
  if (HasGuide(zarvo)) {
    AsCompletion(zarvo)->guide.Clear();
  }
  zarvo->view.Release();
  if (!RenewAfterLoad(zarvo)) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

PyObject *EnterMethod(PyObject *self, PyObject *) {
  Py_INCREF(self);
  return self;
}

PyObject *ExitMethod(PyObject *self, PyObject *const *, Py_ssize_t num) {
  if (num != 3) {
    PyErr_Format(PyExc_TypeError,
                 "__exit__() takes exactly 3 arguments (%zd given)", num);
    return nullptr;
  }
  Ref released(ReleaseMethod(self, nullptr));
  if (!released) {
    return nullptr;
  }
  Py_RETURN_FALSE;
}

PyObject *NBytesGetter(PyObject *self, void *) {
  return PyLong_FromSize_t(ImageBytes(AsZarvo(self)));
}

PyObject *BorrowedGetter(PyObject *self, void *) {
  return PyBool_FromLong(!AsZarvo(self)->view.empty());
}

PyMethodDef rebuild_def = {
    "_rebuild",
    reinterpret_cast<PyCFunction>(
        reinterpret_cast<void (*)(void)>(RebuildFunction)),
    METH_FASTCALL,
    "_rebuild(klass, arguments, image, state)\n\n"
    "Rebuild a pickled object from its image."};
PyMethodDef rebuild_mapped_def = {
    "_rebuild_mapped",
    reinterpret_cast<PyCFunction>(
        reinterpret_cast<void (*)(void)>(RebuildMappedFunction)),
    METH_FASTCALL,
    "_rebuild_mapped(klass, arguments, path, size, mtime_ns, state)\n\n"
    "Rebuild a pickled object by mapping the file it names."};
PyMethodDef register_sizeof_def = {
    "_register_sizeof", RegisterSizeofFunction, METH_O,
    "_register_sizeof(dispatch)\n\n"
    "Register the classes with a size dispatcher such as dask.sizeof."};

bool AddFunction(PyObject *module, PyObject *module_name, PyMethodDef *def) {
  Ref function(PyCFunction_NewEx(def, module, module_name));
  return function &&
         AddModuleObjectRef(module, def->ml_name, function.get()) == 0;
}

}  // namespace

bool AddSharingFunctions(PyObject *module) {
  Ref name(PyModule_GetNameObject(module));
  return name && AddFunction(module, name.get(), &rebuild_def) &&
         AddFunction(module, name.get(), &rebuild_mapped_def) &&
         AddFunction(module, name.get(), &register_sizeof_def);
}

extern const PyMethodDef kSharingMethods[] = {
    {"__reduce_ex__", ReduceExMethod, METH_O,
     "ZARVO.__reduce_ex__(self, protocol)\n\n"
     "Protocols 0 to 4 give __reduce__(); protocol 5 hands the image to\n"
     "the pickler as a buffer it may send out of band. An object loaded by\n"
     "mmapref pickles as a reference to its file."},
    {"__sizeof__", SizeOfMethod, METH_NOARGS,
     "ZARVO.__sizeof__(self) -> int\n\n"
     "The memory the object keeps alive, its image included."},
    {"viewbuffer", ViewBufferMethod, METH_O,
     "ZARVO.viewbuffer(self, buffer)\n\n"
     "Load ZARVO from an object supporting the buffer protocol without\n"
     "copying it, as frombuffer does; a buffer that is not aligned to 4\n"
     "bytes raises ValueError instead of being copied."},
    {"mmapref", MmapRefMethod, METH_O,
     "ZARVO.mmapref(self, path)\n\n"
     "Load ZARVO from a file mapped read-only into memory, as mmap does;\n"
     "pickles of it then name the file (path, size and modification time)\n"
     "and are loaded by mapping it again."},
    {"release", ReleaseMethod, METH_NOARGS,
     "ZARVO.release(self)\n\n"
     "Empty ZARVO and let go of the buffer or map it borrows, so that\n"
     "its owner can be closed."},
    {"__enter__", EnterMethod, METH_NOARGS, "ZARVO.__enter__(self)"},
    {"__exit__",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)(void)>(ExitMethod)),
     METH_FASTCALL,
     "ZARVO.__exit__(self, exc_type, exc_value, traceback)\n\n"
     "Call release()."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kSharingProperties[] = {
    {"nbytes", NBytesGetter, nullptr,
     "The size of the image ZARVO answers from, len(tobytes()).", nullptr},
    {"borrowed", BorrowedGetter, nullptr,
     "Whether ZARVO serves from a buffer or map it does not own.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace zarvo_module
