// The `c_crypto` module: the few ciphers the SSH client must not compute in
// the interpreter, over OpenSSL's libcrypto. AES-CTR is the bulk of every
// packet; X25519 and the RSA private operation touch secrets and run in
// constant time here, which Python integers cannot promise.
//
//   AesCtr(key, counter).crypt(data) -> bytes   keystream runs on across calls
//   x25519(scalar, u) -> bytes                   ValueError for an all-zero result
//   rsa_private(n, d, m) -> int                  m ** d mod n, constant time
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pyhelp.h"

namespace {

// ---------------------------------------------------------------------------
// AesCtr
// ---------------------------------------------------------------------------

struct AesCtrObject {
  PyObject_HEAD
  EVP_CIPHER_CTX* ctx;
};

bool arg_bytes(PyObject* o, const char* what, std::vector<unsigned char>* out) {
  VpBuffer b;
  if (!b.get(o, false, what)) return false;
  const unsigned char* p = static_cast<const unsigned char*>(b.data());
  out->assign(p, p + b.size());
  return true;
}

void wipe(std::vector<unsigned char>& v) { OPENSSL_cleanse(v.data(), v.size()); }

PyObject* aes_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject *key_o, *iv_o;
  if (kwargs && PyDict_Size(kwargs)) return vp_raise(PyExc_TypeError, "AesCtr takes no keywords");
  if (!PyArg_UnpackTuple(args, "AesCtr", 2, 2, &key_o, &iv_o)) return nullptr;
  std::vector<unsigned char> key, iv;
  if (!arg_bytes(key_o, "the key must be bytes", &key) ||
      !arg_bytes(iv_o, "the counter must be bytes", &iv))
    return nullptr;
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_ctr()
                             : key.size() == 24 ? EVP_aes_192_ctr()
                             : key.size() == 32 ? EVP_aes_256_ctr()
                                                : nullptr;
  if (!cipher || iv.size() != 16) {
    wipe(key);
    return vp_raise(PyExc_ValueError, "AES needs a 16, 24 or 32-byte key and a 16-byte counter");
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bool ok = ctx && EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data()) == 1;
  wipe(key);
  if (!ok) {
    EVP_CIPHER_CTX_free(ctx);
    return vp_raise(PyExc_RuntimeError, "cannot start AES-CTR");
  }
  AesCtrObject* self = reinterpret_cast<AesCtrObject*>(type->tp_alloc(type, 0));
  if (!self) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  self->ctx = ctx;
  return reinterpret_cast<PyObject*>(self);
}

void aes_dealloc(PyObject* o) {
  AesCtrObject* self = reinterpret_cast<AesCtrObject*>(o);
  EVP_CIPHER_CTX_free(self->ctx);  // clears the key schedule
  PyTypeObject* type = Py_TYPE(o);
  type->tp_free(o);
  Py_DECREF(type);
}

// crypt(data) -> bytes: data XOR the next len(data) keystream bytes.
PyObject* aes_crypt(PyObject* o, PyObject* const* args, Py_ssize_t nargs) {
  if (!vp_check_nargs("crypt", nargs, 1, 1)) return nullptr;
  AesCtrObject* self = reinterpret_cast<AesCtrObject*>(o);
  VpBuffer in;
  if (!in.get(args[0], false, "crypt takes bytes")) return nullptr;
  PyObject* out = PyBytes_FromStringAndSize(nullptr, in.size());
  if (!out) return nullptr;
  int n = 0;
  bool ok = true;
  Py_ssize_t done = 0;
  const unsigned char* src = static_cast<const unsigned char*>(in.data());
  unsigned char* dst = reinterpret_cast<unsigned char*>(PyBytes_AS_STRING(out));
  while (ok && done < in.size()) {  // EVP takes an int length
    int part = static_cast<int>(std::min<Py_ssize_t>(in.size() - done, 1 << 30));
    ok = EVP_EncryptUpdate(self->ctx, dst + done, &n, src + done, part) == 1 && n == part;
    done += part;
  }
  if (!ok) {
    Py_DECREF(out);
    return vp_raise(PyExc_RuntimeError, "AES-CTR failed");
  }
  return out;
}

PyMethodDef aes_methods[] = {
    {"crypt", (PyCFunction)(void (*)(void))aes_crypt, METH_FASTCALL, "crypt(data) -> bytes"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot aes_slots[] = {
    {Py_tp_new, (void*)aes_new},
    {Py_tp_dealloc, (void*)aes_dealloc},
    {Py_tp_methods, aes_methods},
    {Py_tp_doc, (void*)"AesCtr(key, counter): AES in CTR mode, 128-bit big-endian counter."},
    {0, nullptr},
};

PyType_Spec aes_spec = {"c_crypto.AesCtr", sizeof(AesCtrObject), 0, Py_TPFLAGS_DEFAULT, aes_slots};

// ---------------------------------------------------------------------------
// X25519
// ---------------------------------------------------------------------------

PyObject* m_x25519(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!vp_check_nargs("x25519", nargs, 2, 2)) return nullptr;
  std::vector<unsigned char> k, u;
  if (!arg_bytes(args[0], "the scalar must be bytes", &k) ||
      !arg_bytes(args[1], "the point must be bytes", &u))
    return nullptr;
  if (k.size() != 32 || u.size() != 32) {
    wipe(k);
    return vp_raise(PyExc_ValueError, "X25519 takes 32-byte values");
  }
  EVP_PKEY* priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, k.data(), 32);
  wipe(k);
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u.data(), 32);
  EVP_PKEY_CTX* ctx = priv ? EVP_PKEY_CTX_new(priv, nullptr) : nullptr;
  unsigned char out[32];
  size_t len = sizeof out;
  // OpenSSL refuses a derivation that gives all zeros (a low-order point).
  bool ok = ctx && peer && EVP_PKEY_derive_init(ctx) == 1 &&
            EVP_PKEY_derive_set_peer(ctx, peer) == 1 && EVP_PKEY_derive(ctx, out, &len) == 1 &&
            len == 32;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(priv);
  if (!ok) {
    OPENSSL_cleanse(out, sizeof out);
    return vp_raise(PyExc_ValueError, "all-zero X25519 result");
  }
  PyObject* r = PyBytes_FromStringAndSize(reinterpret_cast<char*>(out), 32);
  OPENSSL_cleanse(out, sizeof out);
  return r;
}

// ---------------------------------------------------------------------------
// RSA private operation
// ---------------------------------------------------------------------------

// A non-negative Python int as a BIGNUM (flagged constant-time when secret).
BIGNUM* bn_from_int(PyObject* o, bool secret) {
  if (!PyLong_Check(o)) {
    vp_raise(PyExc_TypeError, "rsa_private takes integers");
    return nullptr;
  }
  if (_PyLong_Sign(o) < 0) {
    vp_raise(PyExc_ValueError, "rsa_private takes non-negative integers");
    return nullptr;
  }
  size_t nbits = _PyLong_NumBits(o);
  if (nbits == (size_t)-1 && PyErr_Occurred()) return nullptr;
  std::vector<unsigned char> raw((nbits + 7) / 8 + 1);
  if (_PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(o), raw.data(), raw.size(), 0, 0) < 0)
    return nullptr;
  BIGNUM* bn = BN_secure_new();
  if (bn) {
    if (secret) BN_set_flags(bn, BN_FLG_CONSTTIME);
    if (!BN_bin2bn(raw.data(), (int)raw.size(), bn)) {
      BN_clear_free(bn);
      bn = nullptr;
    }
  }
  wipe(raw);
  if (!bn) PyErr_NoMemory();
  return bn;
}

// m ** d mod n in constant time. The work (milliseconds for a large key) runs
// without the interpreter lock, so a caller may keep its frame going meanwhile.
PyObject* m_rsa_private(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!vp_check_nargs("rsa_private", nargs, 3, 3)) return nullptr;
  BIGNUM* n = bn_from_int(args[0], false);
  BIGNUM* d = n ? bn_from_int(args[1], true) : nullptr;
  BIGNUM* m = d ? bn_from_int(args[2], true) : nullptr;
  BIGNUM* r = m ? BN_secure_new() : nullptr;
  BN_CTX* ctx = r ? BN_CTX_secure_new() : nullptr;
  PyObject* out = nullptr;
  int ok = 0;
  if (!ctx) {
    if (!PyErr_Occurred()) PyErr_NoMemory();
  } else if (!BN_is_odd(n) || BN_cmp(m, n) >= 0) {
    vp_raise(PyExc_ValueError, "rsa_private needs an odd modulus above the input");
  } else {
    Py_BEGIN_ALLOW_THREADS
    ok = BN_mod_exp_mont_consttime(r, m, d, n, ctx, nullptr);
    Py_END_ALLOW_THREADS
    if (ok != 1) vp_raise(PyExc_RuntimeError, "RSA private operation failed");
  }
  if (ok == 1) {
    std::vector<unsigned char> raw(BN_num_bytes(n));
    BN_bn2binpad(r, raw.data(), (int)raw.size());
    out = _PyLong_FromByteArray(raw.data(), raw.size(), 0, 0);
    wipe(raw);
  }
  BN_CTX_free(ctx);
  BN_clear_free(r);
  BN_clear_free(m);
  BN_clear_free(d);
  BN_free(n);
  return out;
}

PyMethodDef crypto_methods[] = {
    {"x25519", (PyCFunction)(void (*)(void))m_x25519, METH_FASTCALL, "x25519(scalar, u) -> bytes"},
    {"rsa_private", (PyCFunction)(void (*)(void))m_rsa_private, METH_FASTCALL,
     "rsa_private(n, d, m) -> m ** d mod n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef crypto_module = {
    PyModuleDef_HEAD_INIT, "c_crypto", "AES-CTR, X25519 and RSA signing over libcrypto.", -1,
    crypto_methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

extern "C" PyObject* PyInit_c_crypto() {
  PyRef m(PyModule_Create(&crypto_module));
  if (!m) return nullptr;
  PyObject* type = PyType_FromSpec(&aes_spec);
  if (!type || PyModule_AddObject(m.get(), "AesCtr", type) < 0) {
    Py_XDECREF(type);
    return nullptr;
  }
  PyRef block(PyLong_FromLong(16));
  if (!block || PyObject_SetAttrString(type, "BLOCK", block.get()) < 0) return nullptr;
  return m.release();
}
