#include "images/image-streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace zarvo_module {
namespace {

// The file name of a bytes or bytearray path. A zero byte would silently
// name another file, so it is refused as open() refuses it.
bool PathBytes(PyObject *path, std::string *name) {
  const char *data;
  Py_ssize_t size;
  if (PyByteArray_Check(path)) {
    data = PyByteArray_AS_STRING(path);
    size = PyByteArray_GET_SIZE(path);
  } else if (PyBytes_AsStringAndSize(path, const_cast<char **>(&data), &size) <
             0) {
    return false;
  }
  name->assign(data, static_cast<std::size_t>(size));
  if (name->find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_ValueError, "embedded null byte");
    return false;
  }
  return true;
}

bool IsPathLike(PyObject *path) {
  return PyUnicode_Check(path) ||
         PyObject_HasAttrString(reinterpret_cast<PyObject *>(Py_TYPE(path)),
                                "__fspath__");
}

}  // namespace

bool RaiseCantOpen() {
  PyErr_SetString(PyExc_OSError, "It's not possible to read file stream");
  return false;
}

bool ImageFileName(PyObject *path, std::string *name) {
  if (!IsPathLike(path)) {
    // bytes, bytearray, and the TypeError "expected bytes, ... found" for
    // anything else.
    return PathBytes(path, name);
  }
  PyObject *encoded = nullptr;
  if (!PyUnicode_FSConverter(path, &encoded)) {
    return false;
  }
  Ref owned(encoded);
  return PathBytes(owned.get(), name);
}

void FileDescriptor::Reset(int descriptor) {
  if (descriptor_ >= 0) {
    close(descriptor_);
  }
  descriptor_ = descriptor;
}

bool OpenImageDescriptor(const std::string &name, FileDescriptor *file) {
  int descriptor;
  bool readable = false;
  Py_BEGIN_ALLOW_THREADS
  descriptor = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  readable = descriptor >= 0 && fstat(descriptor, &status) == 0 &&
             !S_ISDIR(status.st_mode);
  Py_END_ALLOW_THREADS
  file->Reset(descriptor);
  return readable || RaiseCantOpen();
}

}  // namespace zarvo_module
