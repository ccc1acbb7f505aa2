#include "images/image-streams.h"

#include <sys/stat.h>

#include <string>

#include "runtime/module-state.h"

namespace zarvo_module {
namespace {

// The bytes form of a path: str.encode(sys.getfilesystemencoding()), asked
// anew at each call.
PyObject *EncodedPath(PyObject *path) {
  if (!PyUnicode_Check(path)) {
    Py_INCREF(path);
    return path;
  }
  Ref encoding(PyObject_CallMethodNoArgs(module_state.sys_module,
                                         names.getfilesystemencoding));
  if (!encoding) {
    return nullptr;
  }
  return PyObject_CallMethodOneArg(path, names.encode, encoding.get());
}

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

}  // namespace

bool RaiseCantOpen() {
  PyErr_SetString(PyExc_OSError, "It's not possible to read file stream");
  return false;
}

bool ImageFileName(PyObject *path, std::string *name) {
  Ref encoded(EncodedPath(path));
  return encoded && PathBytes(encoded.get(), name);
}

bool OpenImageFile(PyObject *path, std::ifstream *file) {
  std::string name;
  if (!ImageFileName(path, &name)) {
    return false;
  }
  struct stat status;
  if (stat(name.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    return RaiseCantOpen();
  }
  bool opened = false;
  if (!RunNative([&] {
        file->open(name, std::ios::in | std::ios::binary);
        opened = file->is_open();
      })) {
    return false;
  }
  return opened || RaiseCantOpen();
}

}  // namespace zarvo_module
