#include "images/image-streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// The pending exception, normalized, as a new reference; the error
// indicator is cleared.
PyObject *FetchException() {
  PyObject *type;
  PyObject *value;
  PyObject *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr && traceback != nullptr) {
    PyException_SetTraceback(value, traceback);
  }
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value;
}

}  // namespace

bool RaiseCantOpen(const std::string &name, int error) {
  Ref file_name(PyUnicode_DecodeFSDefaultAndSize(
      name.data(), static_cast<Py_ssize_t>(name.size())));
  if (!file_name) {
    return false;
  }
  errno = error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, file_name.get());
  if (!PyErr_ExceptionMatches(PyExc_OSError)) {
    // For EINTR the signal handlers ran first: what one raised goes on.
    return false;
  }
  Ref cause(FetchException());
  PyErr_SetString(PyExc_OSError, "It's not possible to read file stream");
  Ref raised(FetchException());
  if (raised && cause) {
    // As `raise ... from cause` inside the handler of cause.
    PyException_SetContext(raised.get(), Ref::Borrow(cause.get()).release());
    PyException_SetCause(raised.get(), cause.release());
  }
  if (!raised) {
    return false;
  }
  PyObject *type = PyExceptionInstance_Class(raised.get());
  Py_INCREF(type);
  PyErr_Restore(type, raised.release(), nullptr);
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
  int error = 0;
  Py_BEGIN_ALLOW_THREADS descriptor = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (descriptor < 0 || fstat(descriptor, &status) != 0) {
    error = errno;
  } else if (S_ISDIR(status.st_mode)) {
    error = EISDIR;
  }
  Py_END_ALLOW_THREADS file->Reset(descriptor);
  return error == 0 || RaiseCantOpen(name, error);
}

}  // namespace zarvo_module
