"""uvo.fm against hexter's own voice packing (called through ctypes) and its
432 voices, a test corpus only. scripts/install-deps.sh test unpacks the
package into the cache folder; without it these tests are skipped."""
import ctypes
import os
import random
import re

import pytest

import uvo
from uvo import fm

HEXTER = os.environ.get('VORPA_HEXTER') or os.path.join(
    os.environ.get('XDG_CACHE_HOME') or os.path.expanduser('~/.cache'), 'vorpa', 'hexter')
LIB = os.path.join(HEXTER, 'usr/lib/dssi/hexter.so')
BANKS = os.path.join(HEXTER, 'usr/share/hexter')

pytestmark = pytest.mark.skipif(not os.path.isfile(LIB), reason='hexter not unpacked in ' + HEXTER)


@pytest.fixture(scope='module')
def hexter():
    lib = ctypes.CDLL(LIB)
    lib.dx7_patch_unpack.argtypes = (ctypes.c_char_p, ctypes.c_uint8, ctypes.c_char_p)
    lib.dx7_patch_pack.argtypes = (ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint8)
    return lib


def unpack(lib, packed):
    out = ctypes.create_string_buffer(160)
    lib.dx7_patch_unpack(bytes(packed), 0, out)
    return out.raw[:155]


def pack(lib, voice):
    bank = ctypes.create_string_buffer(4096)
    lib.dx7_patch_pack(bytes(voice) + bytes(5), bank, 0)
    return bank.raw[:128]


def corpus():
    files = {}
    for name in sorted(os.listdir(BANKS)):
        with open(os.path.join(BANKS, name), 'rb') as f:
            files[name] = f.read()
    return files


def test_every_corpus_voice_unpacks_as_hexter_does_and_packs_back(hexter):
    n = 0
    for name, data in corpus().items():
        for i in range(len(data) // 128):
            packed = data[128 * i:128 * i + 128]
            ours = fm.unpack_packed_voice(packed)
            assert ours == unpack(hexter, packed), (name, i)
            assert fm.pack_packed_voice(ours) == packed, (name, i)
            n += 1
    assert n == 432


def test_in_range_voices_pack_as_hexter_packs(hexter):
    from test_uvo_fm import random_voice
    rng = random.Random(74)
    for _ in range(2000):
        v = random_voice(rng)
        assert fm.pack_packed_voice(v) == pack(hexter, v)


def test_banks_names_dumps_and_the_half_bank(hexter):
    sums = {}
    for name, data in corpus().items():
        whole, tail = divmod(len(data), 4096)
        for b in range(whole):
            bank = data[4096 * b:4096 * b + 4096]
            names = fm.syx_names(bank)
            assert names == [unpack(hexter, bank[128 * i:128 * i + 128])[145:].decode('ascii', 'replace')
                             for i in range(32)]
            dump = fm.make_bank_syx([bank[128 * i:128 * i + 128] for i in range(32)])
            assert len(dump) == 4104 and dump[:6] == bytes((0xF0, 0x43, 0x00, 0x09, 0x20, 0x00))
            assert dump[6:-2] == bank and dump[-1] == 0xF7
            assert fm.syx_names(dump) == names
            for i in (0, 17, 31):
                assert fm.DX7Patch.from_syx(dump, i).get_bytestream() == fm.unpack_packed_voice(
                    bank[128 * i:128 * i + 128])
            sums.setdefault(name, []).append(dump[-2])
        if tail:
            assert tail == 2048
            with pytest.raises(ValueError, match=re.escape('unrecognized DX7 data (2048 bytes)')):
                fm.syx_names(data[4096 * whole:])
    assert sums['dx7_roms.dx7'] == [51, 127, 116, 65]


def test_no_corpus_voice_text_has_an_exponent_or_non_number(uvo_sent):
    for data in corpus().values():
        for i in range(len(data) // 128):
            p = fm.DX7Patch.from_syx(data[128 * i:128 * i + 128])
            fm.UVOPatch.from_dx7(p).send_to_UVO(reset=False)
    assert len(uvo_sent) == 432 * 8
    for t in uvo_sent:
        assert not re.search(r'[0-9.]e|nan|inf', t), t
