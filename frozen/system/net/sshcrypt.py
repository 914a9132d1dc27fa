"""The cryptography the SSH client needs, all of it from OpenSSL.

Hashes come from hashlib and MACs from hmac (both OpenSSL underneath);
AES-CTR, X25519, Ed25519 and RSA signatures from the native `c_crypto`
module over OpenSSL's libcrypto. Nothing is computed by hand here.
"""
import hashlib
import hmac
import os

import c_crypto

# DigestInfo prefixes of RSASSA-PKCS1-v1_5 for SHA-256 and SHA-512.
_SHA256_PREFIX = bytes.fromhex('3031300d060960864801650304020105000420')
_SHA512_PREFIX = bytes.fromhex('3051300d060960864801650304020305000440')

DIGESTS = ('sha256', 'sha512')


def _hash(name):
    def digest(b):
        return hashlib.new(name, b).digest()
    digest.__name__ = name
    return digest


sha256 = _hash('sha256')
sha512 = _hash('sha512')


def bits(n):
    """Bit length of n; 0 for n <= 0."""
    return n.bit_length() if n > 0 else 0


class HmacSha256:
    SIZE = 32

    def __init__(self, key):
        self._keyed = hmac.new(bytes(key), digestmod='sha256')   # one key schedule per key

    def mac(self, msg):
        h = self._keyed.copy()
        h.update(msg)
        return h.digest()


def hmac_sha256(key, msg):
    return hmac.digest(bytes(key), msg, 'sha256')


def AesCtr(key, iv):
    """AES-CTR with a 128-bit big-endian counter starting at iv, wrapping."""
    return c_crypto.AesCtr(bytes(key), bytes(iv))


AesCtr.BLOCK = 16


def x25519(scalar, u_bytes):
    """X25519(scalar, u); raises ValueError for a bad length or an all-zero result."""
    return c_crypto.x25519(bytes(scalar), bytes(u_bytes))


_BASE = (9).to_bytes(32, 'little')


def x25519_keypair():
    priv = random_bytes(32)
    return priv, x25519(priv, _BASE)


def random_bytes(n):
    urandom = getattr(os, 'urandom', None)
    if urandom is None:
        raise RuntimeError('no os.urandom on this build - cannot do key exchange')
    return urandom(n)


def _digest_name(digest):
    if digest not in DIGESTS:
        raise ValueError('the digest is sha256 or sha512, not %r' % (digest,))
    return digest


def rsa_sign(n, e, d, msg, digest='sha256'):
    """RSASSA-PKCS1-v1_5 signature of msg, in the modulus length."""
    return c_crypto.rsa_sign(n, e, d, bytes(msg), _digest_name(digest))


RSA_MAX_BITS = 16384   # OpenSSL's own limit; a larger key from a server is simply not valid


def rsa_verify(n, e, sig, msg, digest='sha256'):
    if max(bits(n), bits(e)) > RSA_MAX_BITS:
        return False
    return c_crypto.rsa_verify(n, e, bytes(sig), bytes(msg), _digest_name(digest))


def ed25519_verify(pub, sig, msg):
    return c_crypto.ed25519_verify(bytes(pub), bytes(sig), bytes(msg))
