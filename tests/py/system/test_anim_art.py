"""Sprite-sheet metadata in PNG text chunks (anim) and the art loader."""
import io
import os
import struct
import sys
import zlib

import pytest
import surfer

import anim
import art
from surfer_scene import png_rgba, scene  # noqa: F401 (fixture)


def sheet(w, h):
    return png_rgba(w, h, [(x * 4 % 256, 80, 200, 255) for y in range(h) for x in range(w)])


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def with_chunk(png, kind, data):
    """png with one more chunk right after IHDR (33 bytes in)."""
    return png[:33] + chunk(kind, data) + png[33:]


def kinds(png):
    return [k for k, *_ in anim._chunks(png)]


def test_a_sheet_of_four_frames():
    png = anim.tag(sheet(64, 16), {'frames': 4, 'fps': 12})
    assert anim.info(png) == {'frames': 4, 'fps': 12, 'fw': 16, 'fh': 16, 'w': 64, 'h': 16,
                              'loop': 1, 'anchor': 'bottom'}


@pytest.mark.parametrize('png', [
    b'', b'not a png at all', sheet(8, 8),                                  # no PNG, no text
    anim.tag(sheet(8, 8), {'frames': 0}),                                   # no frames
    anim.tag(sheet(8, 8), {'frames': 9}),                                   # wider than the sheet
    anim.tag(sheet(8, 8), {'frames': 'many'}),
    with_chunk(sheet(8, 8), b'tEXt', b'Animation frames=2'),                # no NUL: skipped
    (anim.MAGIC + chunk(b'tEXt', b'Animation\0frames=2')),                  # no IHDR
], ids=['empty', 'text', 'untagged', 'frames0', 'frames-past-width', 'frames-text', 'no-nul', 'no-ihdr'])
def test_no_animation(png):
    assert anim.info(png) is None


def test_tokens_values_and_order():
    assert anim.parse('frames=3 fps=7.5 name=run junk loop=0 a=b=c') == \
        {'frames': 3, 'fps': 7.5, 'name': 'run', 'loop': 0, 'a': 'b=c'}
    assert anim.unparse({'z': 1, 'anchor': 'center', 'gone': None, 'fps': 2.5}) == \
        'anchor=center fps=2.5 z=1'


@pytest.mark.parametrize('meta', [
    {'name': 'walk left'}, {'name': 'walk k=v'}, {'name': 'tab\there'}, {'name': 'nb\xa0sp'},
    {'name': ' lead'}, {'a b': 1}, {'k=v': 1}, {'name': '勇者'}, {'name': 'a\0b'}, {'é\u0100': 1},
], ids=['space', 'token-inside', 'tab', 'latin1-space', 'leading', 'key-space', 'key-equals',
        'not-latin1', 'nul', 'key-not-latin1'])
def test_unparse_refuses_what_would_not_read_back(meta):
    with pytest.raises(ValueError):
        anim.unparse(meta)
    with pytest.raises(ValueError):
        anim.tag(sheet(8, 8), meta)


@pytest.mark.parametrize('meta', [{'name': 'a=b'}, {'name': ''}, {'name': 'd\xe9j\xe0', 'frames': 2}],
                         ids=['equals-in-value', 'empty', 'latin1'])
def test_unparse_reads_back(meta):
    assert anim.parse(anim.unparse(meta)) == meta


def test_tagging_a_png_without_ihdr_raises():
    png = anim.MAGIC + chunk(b'IDAT', zlib.compress(b'')) + chunk(b'IEND', b'')
    for fn in (lambda b: anim.tag(b, {'frames': 2}), lambda b: anim.tag_hitboxes(b, [(0, 0, 1, 1)])):
        with pytest.raises(ValueError, match='no IHDR'):
            fn(png)
    assert anim.untag(png) == png and anim.tag_hitboxes(png, []) == png   # nothing to place


def test_tagging_twice_keeps_one_chunk_after_ihdr():
    png = anim.tag(anim.tag(sheet(16, 4), {'frames': 2}), {'frames': 4, 'fps': 3})
    assert kinds(png) == [b'IHDR', b'tEXt', b'IDAT', b'IEND']
    assert anim.info(png)['frames'] == 4
    assert kinds(anim.untag(png)) == [b'IHDR', b'IDAT', b'IEND']
    # other texts stay, in place
    other = with_chunk(sheet(16, 4), b'tEXt', b'Comment\0hi')
    assert kinds(anim.tag(other, {'frames': 1}))[:3] == [b'IHDR', b'tEXt', b'tEXt']
    assert anim._text(anim.tag(other, {'frames': 1}), 'Comment') == 'hi'


@pytest.mark.parametrize('fn', [lambda b: anim.tag(b, {}), lambda b: anim.tag_hitboxes(b, [(0, 0, 1, 1)]),
                                anim.untag], ids=['tag', 'tag_hitboxes', 'untag'])
def test_tagging_needs_a_png(fn):
    for bad in (b'', b'GIF89a', b'\x89PNG'):
        with pytest.raises(ValueError, match='^not a PNG$'):
            fn(bad)


def test_hitboxes_skip_what_is_not_a_box():
    text = b'Hitboxes\0boxes=1,2,3,4;5,6,0,2;x,1,1,1;7,8,9;-1,-2,3,1'
    png = with_chunk(sheet(8, 8), b'tEXt', text)
    assert anim.hitboxes(png) == [(1, 2, 3, 4), (-1, -2, 3, 1)]
    assert anim.hitboxes(sheet(8, 8)) == []
    png = anim.tag_hitboxes(sheet(8, 8), [(0, 1, 2, 3), (4, 5, 6, 7)])
    assert anim._text(png, 'Hitboxes') == 'boxes=0,1,2,3;4,5,6,7'
    assert anim.hitboxes(png) == [(0, 1, 2, 3), (4, 5, 6, 7)]
    assert b'Hitboxes' not in anim.tag_hitboxes(png, [])


def test_damaged_files_end_the_walk_quietly():
    png = anim.tag(sheet(32, 8), {'frames': 2})
    for cut in range(len(png)):
        anim.info(png[:cut]), anim.hitboxes(png[:cut]), anim.size_of(png[:cut])
    # a length word far past the data stops the walk before the text
    huge = sheet(32, 8)[:33] + struct.pack('>I', 0x7FFFFFFF) + b'tEXt' + b'Animation\0frames=2'
    assert anim.info(huge) is None and anim.size_of(huge) == (32, 8)
    # nothing after IEND is read
    assert anim.info(sheet(32, 8) + chunk(b'tEXt', b'Animation\0frames=2')) is None
    # Latin-1 both ways
    png = anim.tag(sheet(8, 8), {'frames': 1, 'name': 'caf\xe9'})
    assert b'caf\xe9' in png and anim.info(png)['name'] == 'caf\xe9'


def test_size_anchor_and_place():
    assert anim.size_of(sheet(20, 10)) == (20, 10) and anim.size_of(b'xx') is None
    assert [anim.anchor_for(a) for a in ('explosion', 'shine', 'walk', 'Explosion', '')] == \
        ['center', 'center', 'bottom', 'bottom', 'bottom']
    sizes = [(10, 20), (4, 6), (7, 20)]
    assert anim.place(sizes, 'topleft') == (10, 20, [(0, 0), (0, 0), (0, 0)])
    assert anim.place(sizes, 'center') == (10, 20, [(0, 0), (3, 7), (1, 0)])
    assert anim.place(sizes) == anim.place(sizes, 'feet') == (10, 20, [(0, 0), (3, 14), (1, 0)])
    assert anim.place([]) == (0, 0, [])


def test_pillow_reads_our_tagged_files():
    Image = pytest.importorskip('PIL.Image')
    png = anim.tag_hitboxes(anim.tag(sheet(24, 6), {'frames': 3, 'name': 'd\xe9j\xe0'}), [(1, 1, 2, 2)])
    im = Image.open(io.BytesIO(png))
    im.load()  # checks every CRC on the way
    assert im.size == (24, 6)
    assert im.text == {'Animation': 'frames=3 name=d\xe9j\xe0', 'Hitboxes': 'boxes=1,1,2,2'}


# --- art ----------------------------------------------------------------

@pytest.fixture
def folder(tmp_path, monkeypatch, scene):
    monkeypatch.chdir(tmp_path)
    art.forget()
    art.here(None)
    yield tmp_path
    art.here(None)
    art.forget()


def test_search_order_and_missing_files(folder, tmp_path_factory, monkeypatch):
    app, on_path = tmp_path_factory.mktemp('app'), tmp_path_factory.mktemp('lib')
    (on_path / 'a.png').write_bytes(b'path')
    monkeypatch.syspath_prepend(str(on_path))
    monkeypatch.setattr(sys, 'path', ['', '.hidden'] + sys.path)
    assert art.load('a.png') == b'path'
    (folder / 'a.png').write_bytes(b'cwd')
    assert art.load('a.png') == b'cwd'
    (app / 'a.png').write_bytes(b'app')
    art.here(str(app))
    assert art.load('a.png') == b'app'
    with pytest.raises(OSError, match="^no b.png in this app's folder$"):
        art.load('b.png')
    with pytest.raises(OSError, match="^no b.png in this app's folder$"):
        art.image('b.png')


def test_node_is_a_filmstrip_or_a_sprite_with_hitboxes(folder):
    png = anim.tag_hitboxes(anim.tag(sheet(64, 16), {'frames': 4, 'fps': 12}), [(1, 2, 3, 4), (0, 0, 8, 8)])
    (folder / 'run.png').write_bytes(png)
    (folder / 'still.png').write_bytes(anim.tag(sheet(10, 10), {'frames': 0}))
    (folder / 'wide.png').write_bytes(anim.tag(sheet(4, 4), {'frames': 9}))
    (folder / 'slow.png').write_bytes(anim.tag(sheet(8, 4), {'frames': 2, 'fps': 0}))
    assert art.frames('run.png') == 4 and art.frames('still.png') == 1 and art.frames('wide.png') == 1
    n = art.node('run.png', 5, 6)
    assert (n.x_pos, n.y_pos, n.w, n.h, n.fps) == (5, 6, 16, 16, 12)
    assert [(b.x, b.y, b.w, b.h) for b in n.hitboxes] == [(1, 2, 3, 4), (0, 0, 8, 8)]
    for name in ('still.png', 'wide.png'):
        s = art.node(name)
        assert (s.w, s.h) == (art.image(name).w, art.image(name).h) and len(s.hitboxes) == 0
    assert art.node('slow.png').fps == 10


BIG = [(i, i, 1, 1) for i in range(40)]


@pytest.mark.parametrize('boxes, kept', [
    (BIG, BIG[:32]),
    ([(0, 0, 40000, 4), (1, 1, 2, 2), (-40000, 0, 2, 2), (0, 70000, 1, 1), (3, 3, 4, 4)],
     [(1, 1, 2, 2), (3, 3, 4, 4)]),
    ([(0, 0, 32767, 1), (-32768, 0, 1, 1)], [(0, 0, 32767, 1), (-32768, 0, 1, 1)]),
    ([(0, 0, 99999, 1)] + BIG, BIG[:32]),         # a skipped box does not count
], ids=['over-32', 'past-16-bits', 'at-16-bits', 'skipped-not-counted'])
def test_node_skips_the_boxes_it_cannot_take(folder, boxes, kept):
    (folder / 'many.png').write_bytes(anim.tag_hitboxes(sheet(8, 8), boxes))
    n = art.node('many.png')
    assert [(b.x, b.y, b.w, b.h) for b in n.hitboxes] == kept


def test_decoded_once_until_the_file_changes(folder):
    p = folder / 'x.png'
    p.write_bytes(sheet(4, 4))
    first = art.image('x.png')
    assert art.image('x.png') is first
    p.write_bytes(sheet(6, 3))
    os.utime(p, ns=(1, 1))
    again = art.image('x.png')
    assert again is not first and (again.w, again.h) == (6, 3)
    art.forget('x.png')
    assert art.image('x.png') is not again


def test_mesh_loads_through_surfer(folder):
    if not hasattr(surfer, 'mesh'):
        pytest.skip('this build has no surfer.mesh yet')
    with pytest.raises(OSError, match="^no m.glb in this app's folder$"):
        art.mesh('m.glb')
    (folder / 'm.glb').write_bytes(b'not a glb')
    with pytest.raises(Exception, match='glb'):
        art.mesh('m.glb')
