// The `c_crypto` module: the ciphers and signatures of the SSH client, all
// from OpenSSL's libcrypto (its hashes and MACs come from hashlib and hmac,
// which are OpenSSL too). Nothing here is computed by hand.
//
//   AesCtr(key, counter).crypt(data) -> bytes   keystream runs on across calls
//   x25519(scalar, u) -> bytes                   ValueError for an all-zero result
//   ed25519_verify(pub, sig, msg) -> bool
//   rsa_verify(n, e, sig, msg, digest) -> bool   RSASSA-PKCS1-v1_5, 'sha256' or 'sha512'
//   rsa_sign(n, e, d, msg, digest) -> bytes
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>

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
// Ed25519
// ---------------------------------------------------------------------------

// An encoded point's y (the low 255 bits, little-endian) must be below
// p = 2^255 - 19: a larger y names the same point a second way.
bool canonical_point(const unsigned char* b) {
  if ((b[31] & 0x7f) != 0x7f) return true;
  for (int i = 30; i > 0; i--)
    if (b[i] != 0xff) return true;
  return b[0] < 0xed;
}

// ed25519_verify(pub, sig, msg) -> bool. OpenSSL refuses S >= L and a
// non-canonical R, but takes a public key whose y is not reduced: both
// encodings are checked here.
PyObject* m_ed25519_verify(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!vp_check_nargs("ed25519_verify", nargs, 3, 3)) return nullptr;
  VpBuffer pub, sig, msg;
  if (!pub.get(args[0], false, "the public key must be bytes") ||
      !sig.get(args[1], false, "the signature must be bytes") ||
      !msg.get(args[2], false, "the message must be bytes"))
    return nullptr;
  const unsigned char* a = static_cast<const unsigned char*>(pub.data());
  const unsigned char* s = static_cast<const unsigned char*>(sig.data());
  if (pub.size() != 32 || sig.size() != 64 || !canonical_point(a) || !canonical_point(s))
    Py_RETURN_FALSE;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, a, 32);
  EVP_MD_CTX* ctx = key ? EVP_MD_CTX_new() : nullptr;
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, s, 64, static_cast<const unsigned char*>(msg.data()),
                             msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  ERR_clear_error();
  return PyBool_FromLong(ok);
}

// ---------------------------------------------------------------------------
// RSA (RSASSA-PKCS1-v1_5)
// ---------------------------------------------------------------------------

// A non-negative Python int as a BIGNUM (flagged constant-time when secret).
BIGNUM* bn_from_int(PyObject* o, bool secret) {
  if (!PyLong_Check(o)) {
    vp_raise(PyExc_TypeError, "RSA numbers are integers");
    return nullptr;
  }
  if (_PyLong_Sign(o) < 0) {
    vp_raise(PyExc_ValueError, "RSA numbers are non-negative");
    return nullptr;
  }
  size_t nbits = _PyLong_NumBits(o);
  if (nbits == (size_t)-1 && PyErr_Occurred()) return nullptr;
  if (nbits > 16384) {
    vp_raise(PyExc_ValueError, "RSA numbers of at most 16384 bits");
    return nullptr;
  }
  std::vector<unsigned char> raw((nbits + 7) / 8 + 1);
  if (_PyLong_AsByteArray(reinterpret_cast<PyLongObject*>(o), raw.data(), raw.size(), 0, 0) < 0)
    return nullptr;
  BIGNUM* bn = secret ? BN_secure_new() : BN_new();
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

const EVP_MD* digest_arg(PyObject* o) {
  const char* name = PyUnicode_Check(o) ? PyUnicode_AsUTF8(o) : nullptr;
  if (name && std::strcmp(name, "sha256") == 0) return EVP_sha256();
  if (name && std::strcmp(name, "sha512") == 0) return EVP_sha512();
  PyErr_Clear();
  vp_raise(PyExc_ValueError, "the digest is 'sha256' or 'sha512'");
  return nullptr;
}

// An RSA key from its numbers: public with d null, else private (no CRT
// values: OpenSSL then signs with d in constant time, blinded by e).
EVP_PKEY* rsa_key(const BIGNUM* n, const BIGNUM* e, const BIGNUM* d) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  if (bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) == 1 &&
      (!d || OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d) == 1))
    params = OSSL_PARAM_BLD_to_param(bld);
  OSSL_PARAM_BLD_free(bld);
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = params ? EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr) : nullptr;
  if (ctx && EVP_PKEY_fromdata_init(ctx) == 1)
    EVP_PKEY_fromdata(ctx, &key, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);  // the secure part (d) is cleared as it is freed
  return key;
}

struct Bignums {
  BIGNUM* v[3] = {nullptr, nullptr, nullptr};
  ~Bignums() {
    for (BIGNUM* b : v) BN_clear_free(b);
  }
};

// rsa_verify(n, e, sig, msg, digest) -> bool
PyObject* m_rsa_verify(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!vp_check_nargs("rsa_verify", nargs, 5, 5)) return nullptr;
  const EVP_MD* md = digest_arg(args[4]);
  VpBuffer sig, msg;
  Bignums b;
  if (!md || !(b.v[0] = bn_from_int(args[0], false)) || !(b.v[1] = bn_from_int(args[1], false)) ||
      !sig.get(args[2], false, "the signature must be bytes") ||
      !msg.get(args[3], false, "the message must be bytes"))
    return nullptr;
  EVP_PKEY* key = rsa_key(b.v[0], b.v[1], nullptr);
  EVP_MD_CTX* ctx = key ? EVP_MD_CTX_new() : nullptr;
  // OpenSSL refuses a signature not of the modulus length or not below n.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, static_cast<const unsigned char*>(sig.data()), sig.size(),
                             static_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  ERR_clear_error();
  return PyBool_FromLong(ok);
}

// rsa_sign(n, e, d, msg, digest) -> bytes in the modulus length. The work
// (milliseconds for a large key) runs without the interpreter lock, so a
// caller may keep its frame going meanwhile.
PyObject* m_rsa_sign(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (!vp_check_nargs("rsa_sign", nargs, 5, 5)) return nullptr;
  const EVP_MD* md = digest_arg(args[4]);
  Bignums b;
  std::vector<unsigned char> msg;
  if (!md || !(b.v[0] = bn_from_int(args[0], false)) || !(b.v[1] = bn_from_int(args[1], false)) ||
      !(b.v[2] = bn_from_int(args[2], true)) || !arg_bytes(args[3], "the message must be bytes", &msg))
    return nullptr;
  if (!BN_is_odd(b.v[0]) || BN_num_bits(b.v[0]) < 512)
    return vp_raise(PyExc_ValueError, "RSA needs an odd modulus of at least 512 bits");
  std::vector<unsigned char> out(BN_num_bytes(b.v[0]));
  size_t len = out.size();
  bool ok;
  Py_BEGIN_ALLOW_THREADS
  EVP_PKEY* key = rsa_key(b.v[0], b.v[1], b.v[2]);
  EVP_MD_CTX* ctx = key ? EVP_MD_CTX_new() : nullptr;
  ok = ctx && EVP_DigestSignInit(ctx, nullptr, md, nullptr, key) == 1 &&
       EVP_DigestSign(ctx, out.data(), &len, msg.data(), msg.size()) == 1 && len == out.size();
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  ERR_clear_error();
  Py_END_ALLOW_THREADS
  if (!ok) return vp_raise(PyExc_ValueError, "RSA signing failed (a bad key, or too short)");
  return PyBytes_FromStringAndSize(reinterpret_cast<char*>(out.data()), out.size());
}

PyMethodDef crypto_methods[] = {
    {"x25519", (PyCFunction)(void (*)(void))m_x25519, METH_FASTCALL, "x25519(scalar, u) -> bytes"},
    {"ed25519_verify", (PyCFunction)(void (*)(void))m_ed25519_verify, METH_FASTCALL,
     "ed25519_verify(pub, sig, msg) -> bool"},
    {"rsa_verify", (PyCFunction)(void (*)(void))m_rsa_verify, METH_FASTCALL,
     "rsa_verify(n, e, sig, msg, digest) -> bool"},
    {"rsa_sign", (PyCFunction)(void (*)(void))m_rsa_sign, METH_FASTCALL,
     "rsa_sign(n, e, d, msg, digest) -> bytes"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef crypto_module = {
    PyModuleDef_HEAD_INIT, "c_crypto", "AES-CTR, X25519, Ed25519 and RSA signatures over libcrypto.", -1,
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
