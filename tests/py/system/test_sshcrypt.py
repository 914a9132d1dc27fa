"""The SSH client's primitives (all OpenSSL's) against the published vectors;
RSA with keys made by ssh-keygen, checked against python3-cryptography."""
import hashlib
import subprocess

import pytest

import sshclient
import sshcrypt

h = bytes.fromhex


TWO_BLOCKS = (b'abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn'
              b'hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu')


@pytest.mark.parametrize('msg,d256,d512', [
    (b'abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad',
     'ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a'
     '2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f'),
    (b'', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855',
     'cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce'
     '47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e'),
    (TWO_BLOCKS, 'cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1',
     '8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018'
     '501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909'),
], ids=['abc', 'empty', 'two-blocks'])
def test_sha(msg, d256, d512):
    assert sshcrypt.sha256(msg).hex() == d256
    assert sshcrypt.sha512(msg).hex() == d512


@pytest.mark.parametrize('key,msg,mac', [
    (b'\x0b' * 20, b'Hi There', 'b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7'),
    (b'Jefe', b'what do ya want for nothing?',
     '5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843'),
    (b'\xaa' * 20, b'\xdd' * 50, '773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe'),
    (bytes(range(1, 26)), b'\xcd' * 50,
     '82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b'),
    (b'\x0c' * 20, b'Test With Truncation', 'a3b6167473100ee06e0c796c2955552b'),
    (b'\xaa' * 131, b'Test Using Larger Than Block-Size Key - Hash Key First',
     '60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54'),
    (b'\xaa' * 131, b'This is a test using a larger than block-size key and a larger than '
     b'block-size data. The key needs to be hashed before being used by the HMAC algorithm.',
     '9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2'),
], ids=['1', '2', '3', '4', '5-truncated', '6-long-key', '7-long-key-and-data'])
def test_hmac_sha256(key, msg, mac):
    out = sshcrypt.hmac_sha256(key, msg)
    assert out[:len(mac) // 2].hex() == mac
    assert sshcrypt.HmacSha256(key).mac(msg) == out and sshcrypt.HmacSha256.SIZE == 32


def test_hashes_and_macs_are_openssls():
    # a build whose hashlib fell back to CPython's own code would pass the vectors
    import _hashlib
    assert isinstance(hashlib.new('sha256'), _hashlib.HASH)
    assert isinstance(hashlib.new('sha512'), _hashlib.HASH)
    assert isinstance(sshcrypt.HmacSha256(b'k')._keyed._hmac, _hashlib.HMAC)


@pytest.mark.parametrize('key,block', [
    ('000102030405060708090a0b0c0d0e0f', '69c4e0d86a7b0430d8cdb78070b4c55a'),
    ('000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f',
     '8ea2b7ca516745bfeafc49904b496089'),
], ids=['aes128', 'aes256'])
def test_aes_block(key, block):
    # one CTR block over zeros is the encryption of the counter itself
    c = sshcrypt.AesCtr(h(key), h('00112233445566778899aabbccddeeff'))
    assert c.crypt(bytes(16)).hex() == block


CTR_PLAIN = h('6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51'
              '30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710')


@pytest.mark.parametrize('key,cipher', [
    ('2b7e151628aed2a6abf7158809cf4f3c',
     '874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff'
     '5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee'),
    ('603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4',
     '601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5'
     '2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6'),
], ids=['ctr-aes128', 'ctr-aes256'])
def test_aes_ctr_streams_across_calls(key, cipher):
    ctr = h('f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff')
    whole = sshcrypt.AesCtr(h(key), ctr).crypt(CTR_PLAIN)
    assert whole.hex() == cipher
    c = sshcrypt.AesCtr(h(key), ctr)
    pieces = c.crypt(CTR_PLAIN[:5]) + c.crypt(CTR_PLAIN[5:21]) + c.crypt(b'') + c.crypt(CTR_PLAIN[21:])
    assert pieces == whole
    assert sshcrypt.AesCtr(h(key), ctr).crypt(whole) == CTR_PLAIN


def test_aes_counter_wraps_to_zero():
    key = h('000102030405060708090a0b0c0d0e0f')
    two = sshcrypt.AesCtr(key, b'\xff' * 16).crypt(bytes(32))
    assert two[16:] == sshcrypt.AesCtr(key, bytes(16)).crypt(bytes(16))
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    ecb = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    assert two[:16] == ecb.update(b'\xff' * 16)


def test_aes_bad_sizes():
    for key, iv in ((bytes(15), bytes(16)), (bytes(16), bytes(8))):
        with pytest.raises(ValueError):
            sshcrypt.AesCtr(key, iv)


@pytest.mark.parametrize('scalar,u,out', [
    ('a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4',
     'e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c',
     'c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552'),
    ('4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d',
     'e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493',
     '95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957'),
], ids=['first', 'second-high-bit-set'])
def test_x25519_vectors(scalar, u, out):
    assert sshcrypt.x25519(h(scalar), h(u)).hex() == out


def test_x25519_iterated():
    k = u = (9).to_bytes(32, 'little')
    seen = {}
    for i in range(1, 1001):
        k, u = sshcrypt.x25519(k, u), k
        if i in (1, 1000):
            seen[i] = k.hex()
    assert seen == {1: '422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079',
                    1000: '684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51'}


def test_x25519_diffie_hellman():
    a = h('77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a')
    b = h('5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb')
    nine = (9).to_bytes(32, 'little')
    pa, pb = sshcrypt.x25519(a, nine), sshcrypt.x25519(b, nine)
    assert pa.hex() == '8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a'
    assert pb.hex() == 'de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f'
    shared = '4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742'
    assert sshcrypt.x25519(a, pb).hex() == sshcrypt.x25519(b, pa).hex() == shared
    priv, pub = sshcrypt.x25519_keypair()
    assert len(priv) == 32 and pub == sshcrypt.x25519(priv, nine)


@pytest.mark.parametrize('u', [bytes(32), (1).to_bytes(32, 'little'),
                               h('e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800')],
                         ids=['zero', 'one', 'order-8'])
def test_x25519_refuses_all_zero_secret(u):
    with pytest.raises(ValueError):
        sshcrypt.x25519(bytes(range(32)), u)


ED = [
    ('d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a', '',
     'e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b'),
    ('3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c', '72',
     '92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00'),
    ('fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025', 'af82',
     '6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a'),
]
_L = 2 ** 252 + 27742317777372353535851937790883648493


@pytest.mark.parametrize('pub,msg,sig', ED, ids=['1', '2', '3'])
def test_ed25519(pub, msg, sig):
    pub, msg, sig = h(pub), h(msg), h(sig)
    assert sshcrypt.ed25519_verify(pub, sig, msg)
    for i in (0, 31, 32, 63):  # a flipped bit in R or S
        bad = bytearray(sig)
        bad[i] ^= 1
        assert not sshcrypt.ed25519_verify(pub, bytes(bad), msg)
    assert not sshcrypt.ed25519_verify(pub, sig, msg + b'x')
    # S + L is the same point multiple but must be refused
    s = int.from_bytes(sig[32:], 'little') + _L
    assert not sshcrypt.ed25519_verify(pub, sig[:32] + s.to_bytes(32, 'little'), msg)
    assert not sshcrypt.ed25519_verify(pub[:31], sig, msg)
    assert not sshcrypt.ed25519_verify(pub, sig[:63], msg)


def test_ed25519_point_that_does_not_decode():
    pub, msg, sig = (h(x) for x in ED[0])
    assert not sshcrypt.ed25519_verify(b'\x02' + bytes(30) + b'\x00', sig, msg)
    assert not sshcrypt.ed25519_verify(b'\xff' * 32, sig, msg)


# RFC 8032 test 1's secret key, as its scalar a: the public key there is [a]B.
_SEED = h('9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60')
_P = 2 ** 255 - 19


def _scalar(seed):
    a = bytearray(hashlib.sha512(seed).digest()[:32])
    a[0] &= 248
    a[31] = (a[31] & 127) | 64
    return int.from_bytes(a, 'little')


@pytest.mark.parametrize('where', ['R', 'A'])
def test_ed25519_refuses_a_non_canonical_point(where):
    # The neutral point encoded with y = 1 and with y = p + 1 (the same point
    # named a second way). With it as R, [S]B = [k]A holds for S = k * a;
    # with it as A, [S]B = R holds for R = [a]B and S = a.
    pub, msg = h(ED[0][0]), b'forged?'
    a = _scalar(_SEED)
    results = []
    for y in (1, _P + 1):
        neutral = y.to_bytes(32, 'little')
        if where == 'R':
            k = int.from_bytes(hashlib.sha512(neutral + pub + msg).digest(), 'little') % _L
            results.append(sshcrypt.ed25519_verify(pub, neutral + (k * a % _L).to_bytes(32, 'little'), msg))
        else:
            results.append(sshcrypt.ed25519_verify(neutral, pub + (a % _L).to_bytes(32, 'little'), msg))
    assert results == [True, False]


@pytest.fixture(scope='module')
def keygen_keys(tmp_path_factory):
    """RSA keys made by ssh-keygen (PEM, so python3-cryptography reads them too)."""
    from cryptography.hazmat.primitives import serialization
    out = {}
    for size in (1024, 3072):
        path = tmp_path_factory.mktemp('rsa') / 'id'
        subprocess.run(['ssh-keygen', '-q', '-t', 'rsa', '-b', str(size), '-N', '', '-m', 'PEM',
                        '-f', str(path)], check=True, stdin=subprocess.DEVNULL)
        out[size] = (sshclient.parse_private_key(str(path)),
                     serialization.load_pem_private_key(path.read_bytes(), None))
    return out


@pytest.mark.parametrize('digest', ['sha256', 'sha512'])
@pytest.mark.parametrize('size', [1024, 3072])
def test_rsa_both_ways(keygen_keys, digest, size):
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import padding
    ours, theirs_key = keygen_keys[size]
    n, e, d = ours['n'], ours['e'], ours['d']
    algo = hashes.SHA256() if digest == 'sha256' else hashes.SHA512()
    msg = b'exchange hash ' * 7
    theirs = theirs_key.sign(msg, padding.PKCS1v15(), algo)
    mine = sshcrypt.rsa_sign(n, e, d, msg, digest)
    assert mine == theirs                        # PKCS#1 v1.5 is deterministic
    theirs_key.public_key().verify(mine, msg, padding.PKCS1v15(), algo)   # raises when bad
    assert sshcrypt.rsa_verify(n, e, theirs, msg, digest)
    other = 'sha512' if digest == 'sha256' else 'sha256'
    bad = bytearray(theirs)
    bad[-1] ^= 1
    for args in ((theirs, msg, other), (bytes(bad), msg, digest), (theirs, msg + b'!', digest),
                 (theirs[1:], msg, digest), (b'\x00' + theirs, msg, digest),
                 (b'\xff' * len(theirs), msg, digest)):   # short, long, not below n
        assert not sshcrypt.rsa_verify(n, e, *args)


def test_rsa_refusals(keygen_keys):
    key = keygen_keys[1024][0]
    n, e, d = key['n'], key['e'], key['d']
    for bad in ((n + 1, e, d, b'm', 'sha256'), (n, e, d, b'm', 'sha1'), (n, e, -d, b'm', 'sha256'),
                (2 ** 255 + 1, 3, 5, b'm', 'sha256')):   # even, no such digest, negative, too short
        with pytest.raises(ValueError):
            sshcrypt.rsa_sign(*bad)
    with pytest.raises(ValueError):
        sshcrypt.rsa_verify(n, e, b'', b'm', 'md5')
    assert not sshcrypt.rsa_verify(1 << 20000 | 1, e, b'', b'm', 'sha256')   # a key past the limit
    with pytest.raises(TypeError):
        sshcrypt.rsa_verify(n, 'e', b'', b'm', 'sha256')


def test_bits():
    assert [sshcrypt.bits(v) for v in (-5, 0, 1, 255, 256)] == [0, 0, 1, 8, 9]


def test_ed25519_against_the_oracle():
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import ed25519
    import random
    rng = random.Random(8032)
    for _ in range(20):
        key = ed25519.Ed25519PrivateKey.generate()
        pub = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
        msg = bytes(rng.randrange(256) for _ in range(rng.randrange(200)))
        sig = key.sign(msg)
        assert sshcrypt.ed25519_verify(pub, sig, msg)
        assert not sshcrypt.ed25519_verify(pub, sig, msg + b'!')
