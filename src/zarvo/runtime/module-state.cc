/*
 * Holds the single process-wide copies of the module's shared objects and of the interned strings
 * used for attribute lookups. InitModule runs InitNames before it sets up any class, then fills
 * module_state step by step, so code that runs during initialisation can rely only on the slots
 * already set. The references stored here are not released by anything in this file.
 */
#include "runtime/module-state.h"

namespace zarvo_module {

ModuleState module_state = {nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr};
Names names;

namespace {

// Stores the new strong reference straight into the slot; on failure the slot is null and the
// exception from the string's creation stays set.
bool Intern(PyObject **slot, const char *text) {
  *slot = PyUnicode_InternFromString(text);
  return *slot != nullptr;
}

}  // namespace

bool InitNames() {
  // The && chain stops at the first string that cannot be created, leaving the later slots null. A
  // field and its text may differ, as with class_ and "__class__", so a new name needs both its
  // field in Names and an entry here.
  return Intern(&names.has_key, "has_key") &&
         Intern(&names.b_has_key, "b_has_key") &&
         Intern(&names.tobytes, "tobytes") &&
         Intern(&names.frombytes, "frombytes") &&
         Intern(&names.similar_keys, "similar_keys") &&
         Intern(&names.prefixes, "prefixes") &&
         Intern(&names.b_prefixes, "b_prefixes") &&
         Intern(&names.build_from_iterable, "_build_from_iterable") &&
         Intern(&names.encode, "encode") && Intern(&names.decode, "decode") &&
         Intern(&names.items, "items") && Intern(&names.read, "read") &&
         Intern(&names.write, "write") && Intern(&names.enter, "__enter__") &&
         Intern(&names.exit, "__exit__") &&
         Intern(&names.class_, "__class__") &&
         Intern(&names.getfilesystemencoding, "getfilesystemencoding") &&
         Intern(&names.utf8, "utf8") && Intern(&names.empty_str, "") &&
         Intern(&names.keys, "keys") && Intern(&names.get, "get") &&
         Intern(&names.get_value, "get_value") &&
         Intern(&names.b_get_value, "b_get_value") &&
         Intern(&names.init, "__init__") &&
         Intern(&names.mapping, "Mapping") &&
         Intern(&names.iterable_from_argument, "_iterable_from_argument") &&
         Intern(&names.raw_key, "_raw_key") && Intern(&names.load, "load") &&
         Intern(&names.similar_items, "similar_items") &&
         Intern(&names.similar_item_values, "similar_item_values") &&
         Intern(&names.struct_class, "Struct") &&
         Intern(&names.pack, "pack") && Intern(&names.unpack, "unpack") &&
         Intern(&names.format, "format") &&
         Intern(&names.frombuffer, "frombuffer") &&
         Intern(&names.mmap, "mmap");
}

}  // namespace zarvo_module
