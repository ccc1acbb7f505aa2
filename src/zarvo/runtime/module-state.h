#ifndef ZARVO_RUNTIME_MODULE_STATE_H
#define ZARVO_RUNTIME_MODULE_STATE_H

#include "runtime/py-ref.h"

namespace zarvo_module {

// Objects the module creates or imports once, at initialisation. The module
// is initialised once per process, so they live in one static place.
struct ModuleState {
  PyObject *error;              // class zarvo.Error
  PyObject *mapping;            // collections.abc.Mapping
  PyObject *struct_module;      // struct
  PyObject *sys_module;         // sys
  PyObject *b2a_base64;         // binascii.b2a_base64
  PyObject *payload_separator;  // default payload separator, b'\x01'
  PyObject *globals;  // the module's namespace (borrowed), for the names
                      // that are looked up there at each call
};

extern ModuleState module_state;

// Interned attribute names used to reach methods and overrides.
struct Names {
  PyObject *has_key;
  PyObject *b_has_key;
  PyObject *tobytes;
  PyObject *frombytes;
  PyObject *similar_keys;
  PyObject *prefixes;
  PyObject *b_prefixes;
  PyObject *build_from_iterable;
  PyObject *encode;
  PyObject *decode;
  PyObject *items;
  PyObject *read;
  PyObject *write;
  PyObject *enter;
  PyObject *exit;
  PyObject *class_;
  PyObject *getfilesystemencoding;
  PyObject *utf8;
  PyObject *empty_str;
  PyObject *keys;
  PyObject *get;
  PyObject *get_value;
  PyObject *b_get_value;
  PyObject *init;
  PyObject *mapping;
  PyObject *iterable_from_argument;
  PyObject *raw_key;
  PyObject *load;
  PyObject *similar_items;
  PyObject *similar_item_values;
  PyObject *struct_class;
  PyObject *pack;
  PyObject *unpack;
  PyObject *format;
  PyObject *frombuffer;
  PyObject *mmap;
};

extern Names names;

// Creates the interned names; false with an error set.
bool InitNames();

}  // namespace zarvo_module

#endif  // ZARVO_RUNTIME_MODULE_STATE_H
