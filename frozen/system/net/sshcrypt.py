"""The cryptography the SSH client needs, by the standards that define it.

SHA-256 comes from hashlib. SHA-512, HMAC, RSA and Ed25519 verification
work on public, small data and are computed here. AES-CTR, X25519 and the
RSA private operation use the native `c_crypto` module (OpenSSL) when it is
built in: those touch secrets and must run in constant time, which plain
Python integers cannot promise. The pure forms below stay as the fallback
and are tested against the same vectors.
"""
import hashlib
import os

try:
    import c_crypto
except ImportError:
    c_crypto = None

# DigestInfo prefixes of RSASSA-PKCS1-v1_5 for SHA-256 and SHA-512.
_SHA256_PREFIX = bytes.fromhex('3031300d060960864801650304020105000420')
_SHA512_PREFIX = bytes.fromhex('3051300d060960864801650304020305000440')


def sha256(b):
    return hashlib.sha256(b).digest()


def bits(n):
    """Bit length of n; 0 for n <= 0."""
    return n.bit_length() if n > 0 else 0


# --- SHA-512 -------------------------------------------------------------

_M64 = (1 << 64) - 1
_K512 = None
_H512 = None


def _primes(count):
    out, n = [], 2
    while len(out) < count:
        if all(n % p for p in out if p * p <= n):
            out.append(n)
        n += 1
    return out


def _iroot_frac(p, k):
    # The first 64 bits of the fractional part of p ** (1/k), exactly.
    x = p << (64 * k)
    r = int(round(p ** (1.0 / k))) << 64
    while True:  # Newton's method on integers
        nr = ((k - 1) * r + x // r ** (k - 1)) // k
        if abs(nr - r) <= 1:
            break
        r = nr
    while r ** k > x:
        r -= 1
    while (r + 1) ** k <= x:
        r += 1
    return r & _M64


def _sha512_constants():
    global _K512, _H512
    if _K512 is None:
        ps = _primes(80)
        _K512 = [_iroot_frac(p, 3) for p in ps]
        _H512 = [_iroot_frac(p, 2) for p in ps[:8]]
    return _K512, _H512


def _rotr(x, n):
    return ((x >> n) | (x << (64 - n))) & _M64


def sha512(msg):
    k, h0 = _sha512_constants()
    msg = bytes(msg)
    ml = len(msg) * 8
    msg += b'\x80' + b'\x00' * ((111 - len(msg)) % 128) + ml.to_bytes(16, 'big')
    h = list(h0)
    for off in range(0, len(msg), 128):
        w = [int.from_bytes(msg[off + 8 * i:off + 8 * i + 8], 'big') for i in range(16)]
        for i in range(16, 80):
            a, b = w[i - 15], w[i - 2]
            s0 = _rotr(a, 1) ^ _rotr(a, 8) ^ (a >> 7)
            s1 = _rotr(b, 19) ^ _rotr(b, 61) ^ (b >> 6)
            w.append((w[i - 16] + s0 + w[i - 7] + s1) & _M64)
        a, b, c, d, e, f, g, hh = h
        for i in range(80):
            t1 = (hh + (_rotr(e, 14) ^ _rotr(e, 18) ^ _rotr(e, 41))
                  + ((e & f) ^ (~e & g)) + k[i] + w[i]) & _M64
            t2 = ((_rotr(a, 28) ^ _rotr(a, 34) ^ _rotr(a, 39))
                  + ((a & b) ^ (a & c) ^ (b & c))) & _M64
            hh, g, f, e, d, c, b, a = g, f, e, (d + t1) & _M64, c, b, a, (t1 + t2) & _M64
        h = [(x + y) & _M64 for x, y in zip(h, (a, b, c, d, e, f, g, hh))]
    return b''.join(x.to_bytes(8, 'big') for x in h)


# --- HMAC-SHA-256 --------------------------------------------------------

class HmacSha256:
    SIZE = 32

    def __init__(self, key):
        key = bytes(key)
        if len(key) > 64:
            key = sha256(key)
        key = key.ljust(64, b'\x00')
        self._inner = hashlib.sha256(bytes(b ^ 0x36 for b in key))
        self._outer = hashlib.sha256(bytes(b ^ 0x5c for b in key))

    def mac(self, msg):
        i = self._inner.copy()
        i.update(msg)
        o = self._outer.copy()
        o.update(i.digest())
        return o.digest()


def hmac_sha256(key, msg):
    return HmacSha256(key).mac(msg)


# --- AES-CTR -------------------------------------------------------------

_SBOX = None
_TE = None


def _aes_tables():
    global _SBOX, _TE
    if _SBOX is None:
        def mul(a, b):
            r = 0
            while b:
                if b & 1:
                    r ^= a
                a = ((a << 1) ^ 0x1b) & 0xff if a & 0x80 else a << 1
                b >>= 1
            return r
        inv = [0] * 256
        for a in range(1, 256):
            for b in range(1, 256):
                if mul(a, b) == 1:
                    inv[a] = b
                    break
        sbox = []
        for a in range(256):
            x = inv[a]
            s = x
            for _ in range(4):
                x = ((x << 1) | (x >> 7)) & 0xff
                s ^= x
            sbox.append(s ^ 0x63)
        # One table holds SubBytes and MixColumns for a byte in row 0; the
        # other rows are byte rotations of it.
        te = [(mul(s, 2) << 24) | (s << 16) | (s << 8) | mul(s, 3) for s in sbox]
        _SBOX, _TE = sbox, te
    return _SBOX, _TE


def _aes_expand(key):
    sbox, _ = _aes_tables()
    nk = len(key) // 4
    rounds = nk + 6
    w = [int.from_bytes(key[4 * i:4 * i + 4], 'big') for i in range(nk)]
    rcon = 1
    for i in range(nk, 4 * (rounds + 1)):
        t = w[i - 1]
        if i % nk == 0:
            t = ((t << 8) | (t >> 24)) & 0xffffffff
            t = (sbox[t >> 24] << 24) | (sbox[(t >> 16) & 255] << 16) | (sbox[(t >> 8) & 255] << 8) | sbox[t & 255]
            t ^= rcon << 24
            rcon = ((rcon << 1) ^ 0x11b) if rcon & 0x80 else rcon << 1
        elif nk > 6 and i % nk == 4:
            t = (sbox[t >> 24] << 24) | (sbox[(t >> 16) & 255] << 16) | (sbox[(t >> 8) & 255] << 8) | sbox[t & 255]
        w.append(w[i - nk] ^ t)
    return w, rounds


def _ror8(x):
    return ((x >> 8) | (x << 24)) & 0xffffffff


def aes_encrypt_block(key, block):
    """FIPS 197 encryption of one 16-byte block (pure)."""
    w, rounds = _aes_expand(bytes(key))
    return _aes_block(w, rounds, block)


def _aes_block(w, rounds, block):
    sbox, te = _aes_tables()
    s = [int.from_bytes(block[4 * i:4 * i + 4], 'big') ^ w[i] for i in range(4)]
    for r in range(1, rounds):
        t = []
        for c in range(4):
            x = (te[s[c] >> 24] ^ _ror8(te[(s[(c + 1) % 4] >> 16) & 255])
                 ^ _ror8(_ror8(te[(s[(c + 2) % 4] >> 8) & 255]))
                 ^ _ror8(_ror8(_ror8(te[s[(c + 3) % 4] & 255]))))
            t.append(x ^ w[4 * r + c])
        s = t
    out = []
    for c in range(4):
        x = ((sbox[s[c] >> 24] << 24) | (sbox[(s[(c + 1) % 4] >> 16) & 255] << 16)
             | (sbox[(s[(c + 2) % 4] >> 8) & 255] << 8) | sbox[s[(c + 3) % 4] & 255])
        out.append((x ^ w[4 * rounds + c]).to_bytes(4, 'big'))
    return b''.join(out)


class PureAesCtr:
    """AES in CTR mode computed here; the keystream runs on across calls."""
    BLOCK = 16

    def __init__(self, key, iv):
        if len(key) not in (16, 24, 32) or len(iv) != 16:
            raise ValueError('AES needs a 16, 24 or 32-byte key and a 16-byte counter')
        self._w, self._rounds = _aes_expand(bytes(key))
        self._ctr = int.from_bytes(iv, 'big')
        self._left = b''

    def crypt(self, data):
        data = bytes(data)
        need = len(data) - len(self._left)
        stream = [self._left]
        while need > 0:
            stream.append(_aes_block(self._w, self._rounds, self._ctr.to_bytes(16, 'big')))
            self._ctr = (self._ctr + 1) & ((1 << 128) - 1)
            need -= 16
        ks = b''.join(stream)
        self._left = ks[len(data):]
        n = len(data)
        return (int.from_bytes(data, 'big') ^ int.from_bytes(ks[:n], 'big')).to_bytes(n, 'big')


def AesCtr(key, iv):
    """AES-CTR with a 128-bit big-endian counter starting at iv, wrapping."""
    if c_crypto is not None:
        return c_crypto.AesCtr(bytes(key), bytes(iv))
    return PureAesCtr(key, iv)


AesCtr.BLOCK = 16


# --- X25519 --------------------------------------------------------------

_P = 2 ** 255 - 19
_A24 = 121665


def _clamp(k):
    k = bytearray(k)
    k[0] &= 248
    k[31] &= 127
    k[31] |= 64
    return int.from_bytes(k, 'little')


def pure_x25519(scalar, u_bytes):
    """RFC 7748 X25519 (not constant time); raises ValueError for an all-zero result."""
    if len(scalar) != 32 or len(u_bytes) != 32:
        raise ValueError('X25519 takes 32-byte values')
    k = _clamp(scalar)
    u = int.from_bytes(u_bytes, 'little') & ((1 << 255) - 1)
    x1, x2, z2, x3, z3, swap = u, 1, 0, u, 1, 0
    for t in range(254, -1, -1):
        kt = (k >> t) & 1
        swap ^= kt
        if swap:
            x2, x3, z2, z3 = x3, x2, z3, z2
        swap = kt
        a = x2 + z2
        aa = a * a % _P
        b = x2 - z2
        bb = b * b % _P
        e = aa - bb
        c = x3 + z3
        d = x3 - z3
        da = d * a % _P
        cb = c * b % _P
        x3 = (da + cb) ** 2 % _P
        z3 = x1 * (da - cb) ** 2 % _P
        x2 = aa * bb % _P
        z2 = e * (aa + _A24 * e) % _P
    if swap:
        x2, z2 = x3, z3
    out = (x2 * pow(z2, _P - 2, _P) % _P).to_bytes(32, 'little')
    if out == bytes(32):
        raise ValueError('all-zero X25519 result')
    return out


def x25519(scalar, u_bytes):
    """X25519(scalar, u); raises ValueError for a bad length or an all-zero result."""
    if c_crypto is not None:
        return c_crypto.x25519(bytes(scalar), bytes(u_bytes))
    return pure_x25519(bytes(scalar), bytes(u_bytes))


_BASE = (9).to_bytes(32, 'little')


def x25519_keypair():
    priv = random_bytes(32)
    return priv, x25519(priv, _BASE)


def random_bytes(n):
    urandom = getattr(os, 'urandom', None)
    if urandom is None:
        raise RuntimeError('no os.urandom on this build - cannot do key exchange')
    return urandom(n)


# --- RSA -----------------------------------------------------------------

def pure_rsa_private(n, d, m):
    return pow(m, d, n)


def rsa_private(n, d, m):
    """m ** d mod n, in constant time where c_crypto is built in."""
    if not 0 <= m < n:
        raise ValueError('RSA input out of range')
    if c_crypto is not None:
        return c_crypto.rsa_private(n, d, m)
    return pure_rsa_private(n, d, m)


def _pkcs1_block(k, digest, h):
    prefix = _SHA512_PREFIX if digest == 'sha512' else _SHA256_PREFIX
    t = prefix + h
    if k < len(t) + 11:
        return None
    return b'\x00\x01' + b'\xff' * (k - len(t) - 3) + b'\x00' + t


def _digest(digest, msg):
    return sha512(msg) if digest == 'sha512' else sha256(msg)


def rsa_sign(n, d, msg, digest='sha256'):
    """RSASSA-PKCS1-v1_5 signature of msg, in the modulus length."""
    k = (bits(n) + 7) // 8
    em = _pkcs1_block(k, digest, _digest(digest, msg))
    if em is None:
        raise ValueError('RSA key too short')
    return rsa_private(n, d, int.from_bytes(em, 'big')).to_bytes(k, 'big')


def rsa_verify(n, e, sig, msg, digest='sha256'):
    k = (bits(n) + 7) // 8
    if len(sig) != k:
        return False
    s = int.from_bytes(sig, 'big')
    if s >= n:
        return False
    em = _pkcs1_block(k, digest, _digest(digest, msg))
    return em is not None and pow(s, e, n).to_bytes(k, 'big') == em


# --- Ed25519 verification ------------------------------------------------

_L = 2 ** 252 + 27742317777372353535851937790883648493
_D = -121665 * pow(121666, _P - 2, _P) % _P
_SQRT_M1 = pow(2, (_P - 1) // 4, _P)


def _ed_add(p, q):
    # Extended coordinates (X, Y, Z, T), x = X/Z, y = Y/Z, xy = T/Z.
    x1, y1, z1, t1 = p
    x2, y2, z2, t2 = q
    a = (y1 - x1) * (y2 - x2) % _P
    b = (y1 + x1) * (y2 + x2) % _P
    c = 2 * t1 * t2 * _D % _P
    d = 2 * z1 * z2 % _P
    e, f, g, h = b - a, d - c, d + c, b + a
    return (e * f % _P, g * h % _P, f * g % _P, e * h % _P)


def _ed_double(p):
    x, y, z, _ = p
    a, b = x * x % _P, y * y % _P
    c = 2 * z * z % _P
    h = a + b
    e = h - (x + y) * (x + y)
    g = a - b
    f = c + g
    return (e * f % _P, g * h % _P, f * g % _P, e * h % _P)


def _ed_neg(p):
    return ((-p[0]) % _P, p[1], p[2], (-p[3]) % _P)


def _ed_mul2(s, p, k, q):
    """[s]p + [k]q with one run of doublings (Shamir's trick)."""
    both = _ed_add(p, q)
    r = (0, 1, 1, 0)
    for i in range(max(s.bit_length(), k.bit_length()) - 1, -1, -1):
        r = _ed_double(r)
        bs, bk = (s >> i) & 1, (k >> i) & 1
        if bs and bk:
            r = _ed_add(r, both)
        elif bs:
            r = _ed_add(r, p)
        elif bk:
            r = _ed_add(r, q)
    return r


def _ed_equal(p, q):
    return ((p[0] * q[2] - q[0] * p[2]) % _P == 0
            and (p[1] * q[2] - q[1] * p[2]) % _P == 0)


def _ed_decode(s):
    y = int.from_bytes(s, 'little')
    sign = y >> 255
    y &= (1 << 255) - 1
    if y >= _P:
        return None
    u = (y * y - 1) % _P
    v = (_D * y * y + 1) % _P
    # the square root of u / v with one exponentiation (RFC 8032 5.1.3)
    x = u * pow(v, 3, _P) * pow(u * pow(v, 7, _P), (_P - 5) // 8, _P) % _P
    vx2 = v * x * x % _P
    if vx2 != u:
        if vx2 != (-u) % _P:
            return None
        x = x * _SQRT_M1 % _P
    if x == 0 and sign:
        return None
    if x & 1 != sign:
        x = _P - x
    return (x, y, 1, x * y % _P)


_GY = 4 * pow(5, _P - 2, _P) % _P
_G = None


def ed25519_verify(pub, sig, msg):
    global _G
    if len(pub) != 32 or len(sig) != 64:
        return False
    a = _ed_decode(pub)
    r = _ed_decode(sig[:32])
    if a is None or r is None:
        return False
    s = int.from_bytes(sig[32:], 'little')
    if s >= _L:
        return False
    if _G is None:
        _G = _ed_decode(_GY.to_bytes(32, 'little'))
    k = int.from_bytes(sha512(bytes(sig[:32]) + bytes(pub) + bytes(msg)), 'little') % _L
    # [S]B == R + [k]A, checked as [S]B + [k](-A) == R
    return _ed_equal(_ed_mul2(s, _G, k, _ed_neg(a)), r)
