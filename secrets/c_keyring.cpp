// The `c_keyring` module: secrets in the desktop's credential store (the
// Secret Service over D-Bus, through libsecret). Items carry the schema
// "org.vorpa2.Secret" and one attribute, "key"; their values never touch a
// file of ours. Calls block on D-Bus, so they run without the interpreter lock.
// libsecret is opened at the first call, not linked: with GLib and its other
// libraries it would add milliseconds to every start of the system.
#include <dlfcn.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "pyhelp.h"

namespace {

const SecretSchema schema = {
    "org.vorpa2.Secret",
    SECRET_SCHEMA_NONE,
    {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

struct secret_api {
  decltype(&::secret_service_get_sync) service_get_sync;
  decltype(&::secret_password_lookup_sync) password_lookup_sync;
  decltype(&::secret_password_store_sync) password_store_sync;
  decltype(&::secret_password_clear_sync) password_clear_sync;
  decltype(&::secret_password_free) password_free;
  decltype(&::g_error_free) error_free;
  decltype(&::g_object_unref) object_unref;
};

template <class Fn>
bool load(void* lib, const char* name, Fn* fn) {
  *fn = (Fn)dlsym(lib, name);
  return *fn != nullptr;
}

// The library's functions, or null when it does not load (opened once).
const secret_api* lib() {
  static const secret_api* api = [] () -> const secret_api* {
    static secret_api a;
    void* l = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (l && load(l, "secret_service_get_sync", &a.service_get_sync) &&
        load(l, "secret_password_lookup_sync", &a.password_lookup_sync) &&
        load(l, "secret_password_store_sync", &a.password_store_sync) &&
        load(l, "secret_password_clear_sync", &a.password_clear_sync) &&
        load(l, "secret_password_free", &a.password_free) && load(l, "g_error_free", &a.error_free) &&
        load(l, "g_object_unref", &a.object_unref))
      return &a;
    if (l) dlclose(l);
    return nullptr;
  }();
  return api;
}

const secret_api* lib_or_raise() {
  const secret_api* a = lib();
  if (!a) PyErr_SetString(PyExc_OSError, "libsecret-1.so.0 does not load");
  return a;
}

// OSError with the store's own message; frees the error.
PyObject* raise_store_error(const secret_api* a, GError* e) {
  PyErr_SetString(PyExc_OSError, e && e->message ? e->message : "the credential store failed");
  if (e) a->error_free(e);
  return nullptr;
}

bool arg_key(PyObject* const* args, Py_ssize_t nargs, const char* fname, Py_ssize_t n,
             std::string* key) {
  std::string_view v;
  if (!vp_check_nargs(fname, nargs, n, n) || !vp_arg_text(args[0], &v)) return false;
  *key = std::string(v);
  return true;
}

// available() -> True when a Secret Service answers on the session bus.
PyObject* m_available(PyObject*, PyObject* const*, Py_ssize_t nargs) {
  if (!vp_check_nargs("available", nargs, 0, 0)) return nullptr;
  const secret_api* a = lib();
  if (!a) Py_RETURN_FALSE;
  GError* e = nullptr;
  SecretService* s;
  Py_BEGIN_ALLOW_THREADS
  s = a->service_get_sync(SECRET_SERVICE_NONE, nullptr, &e);
  Py_END_ALLOW_THREADS
  if (e) a->error_free(e);
  if (s) a->object_unref(s);
  return PyBool_FromLong(s != nullptr);
}

// lookup(key) -> the secret, or None when the store has none under key.
PyObject* m_lookup(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  std::string key;
  if (!arg_key(args, nargs, "lookup", 1, &key)) return nullptr;
  const secret_api* a = lib_or_raise();
  if (!a) return nullptr;
  GError* e = nullptr;
  gchar* value;
  Py_BEGIN_ALLOW_THREADS
  value = a->password_lookup_sync(&schema, nullptr, &e, "key", key.c_str(), nullptr);
  Py_END_ALLOW_THREADS
  if (e) return raise_store_error(a, e);
  if (!value) Py_RETURN_NONE;
  PyObject* out = vp_text_out(value, (Py_ssize_t)strlen(value));
  a->password_free(value);  // wipes it
  return out;
}

// store(key, value): replaces the secret under key.
PyObject* m_store(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  std::string key;
  std::string_view value;
  if (!arg_key(args, nargs, "store", 2, &key) || !vp_arg_text(args[1], &value)) return nullptr;
  const secret_api* a = lib_or_raise();
  if (!a) return nullptr;
  std::string secret(value), label = "Vorpa 2: " + key;
  GError* e = nullptr;
  Py_BEGIN_ALLOW_THREADS
  a->password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                             nullptr, &e, "key", key.c_str(), nullptr);
  Py_END_ALLOW_THREADS
  std::fill(secret.begin(), secret.end(), '\0');
  if (e) return raise_store_error(a, e);
  Py_RETURN_NONE;
}

// clear(key) -> True when a secret was removed.
PyObject* m_clear(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  std::string key;
  if (!arg_key(args, nargs, "clear", 1, &key)) return nullptr;
  const secret_api* a = lib_or_raise();
  if (!a) return nullptr;
  GError* e = nullptr;
  gboolean removed;
  Py_BEGIN_ALLOW_THREADS
  removed = a->password_clear_sync(&schema, nullptr, &e, "key", key.c_str(), nullptr);
  Py_END_ALLOW_THREADS
  if (e) return raise_store_error(a, e);
  return PyBool_FromLong(removed);
}

PyMethodDef keyring_methods[] = {
    {"available", (PyCFunction)(void (*)(void))m_available, METH_FASTCALL, "available() -> bool"},
    {"lookup", (PyCFunction)(void (*)(void))m_lookup, METH_FASTCALL, "lookup(key) -> str or None"},
    {"store", (PyCFunction)(void (*)(void))m_store, METH_FASTCALL, "store(key, value)"},
    {"clear", (PyCFunction)(void (*)(void))m_clear, METH_FASTCALL, "clear(key) -> bool"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef keyring_module = {
    PyModuleDef_HEAD_INIT, "c_keyring", "Secrets in the desktop's credential store.", -1,
    keyring_methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" PyObject* PyInit_c_keyring() { return PyModule_Create(&keyring_module); }
