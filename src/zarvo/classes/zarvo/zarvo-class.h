#ifndef ZARVO_CLASSES_ZARVO_ZARVO_CLASS_H
#define ZARVO_CLASSES_ZARVO_ZARVO_CLASS_H

#include <vector>

#include "runtime/operation-table.h"

namespace zarvo_module {

// The class ZARVO. The derived classes reuse its allocation, release and
// slot implementations.
PyTypeObject *ZarvoType();
const ZarvoOperations &ZarvoTable();

// Readies the type and fills its operation table; false with an error set.
bool InitZarvoType();

// tp_new and tp_dealloc of ZARVO: the native fields are constructed and
// destroyed in place; the table is that of the type's nearest native class.
PyObject *ZarvoNew(PyTypeObject *type, PyObject *args, PyObject *kwargs);
void ZarvoDealloc(PyObject *self);

// The methods of each group, appended to a class's method table.
void AddConstructionMethods(std::vector<PyMethodDef> *methods);
void AddMembershipMethods(std::vector<PyMethodDef> *methods);
void AddPersistenceMethods(std::vector<PyMethodDef> *methods);
void AddPrefixQueryMethods(std::vector<PyMethodDef> *methods);
void AddSimilarKeyMethods(std::vector<PyMethodDef> *methods);

// Construction (tp_init) and the shared steps of every constructor: the
// keys are encoded and sorted unless sorted already, then handed to the
// object's _build_from_iterable.
int ZarvoInit(PyObject *self, PyObject *args, PyObject *kwargs);
// The constructor arguments arg=None, input_is_sorted=False of every class,
// as borrowed references; false with the argument-parsing TypeError set.
bool BindInitArguments(PyObject *args, PyObject *kwargs, PyObject **arg,
                       PyObject **input_is_sorted);
int InitializeZarvo(PyObject *self, PyObject *arg, PyObject *input_is_sorted);

// `key in obj`.
int ZarvoContains(PyObject *self, PyObject *key);

// Slot implementations of ZARVO.
int ZarvoHasKey(ZarvoObject *self, PyObject *key, bool dispatch);
int ZarvoBHasKey(ZarvoObject *self, const ByteKey &key, bool dispatch);
PyObject *ZarvoToBytes(ZarvoObject *self, bool dispatch);
PyObject *ZarvoFromBytes(ZarvoObject *self, PyObject *data, bool dispatch);
bool ZarvoHasValue(ZarvoObject *self, zarvodic::BaseType index);
PyObject *ZarvoSimilarKeysFrom(ZarvoObject *self, PyObject *current_prefix,
                               PyObject *key, zarvodic::BaseType cur_index,
                               PyObject *replace_chars);
PyObject *ZarvoSimilarKeys(ZarvoObject *self, PyObject *key,
                           PyObject *replaces, bool dispatch);
PyObject *ZarvoPrefixes(ZarvoObject *self, PyObject *key, bool dispatch);
PyObject *ZarvoBPrefixes(ZarvoObject *self, const ByteKey &b_key,
                         bool dispatch);

}  // namespace zarvo_module

#endif  // ZARVO_CLASSES_ZARVO_ZARVO_CLASS_H
