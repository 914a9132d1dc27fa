"""Every fixed error text of the surfer module, each from the smallest call,
and the calling rules: positional arguments only, the main thread only."""
import base64
import struct
import threading
import types
import zlib

import pytest
import surfer

from surfer_scene import png_rgba, scene, sfn1  # noqa: F401 (fixture)

TRANSFORM = 'only a sprite or filmstrip can scale/rot/mirror - a group cannot; transform each child'
OPACITY = ('only a sprite, filmstrip, ninepatch, layer or label has opacity - a group cannot '
           '(it would need an offscreen target); fade the children')
FADE = 'only a sprite, filmstrip, ninepatch, layer or label can fade - a group cannot; fade the children'
ROT_TWEEN = ('rot cannot tween - the PPA turns in quarter turns only, so a smooth rotate would be '
             'four frames. Set .rot directly')
PROP = "tween takes 'opacity', 'x_pos', 'y_pos' or 'scale'"
EASE = "ease is 'linear', 'in', 'out' or 'in_out'"
TWEEN_REFUSED = 'this node has no such property to tween - a group has a position but no opacity or scale'
SET_IMAGE = 'set_image wants a sprite or a filmstrip big enough for its frame'
SQUARE = [(0, 0), (4, 0), (4, 4)]
M_GLYPH = [(ord('M'), 0, 0, 2, 2, 0, -2, 3)]


def png_header(w, h):
    """A 1-bit grey PNG of that size with almost no data."""
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 1, 0, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(bytes(100))) + chunk(b'IEND', b''))


@pytest.fixture
def o(scene):
    """The objects the rows act on."""
    ns = types.SimpleNamespace()
    ns.img = surfer.image_new(8, 8)
    ns.img16 = surfer.image_new(16, 16, 1)
    ns.dead = surfer.image_new(4, 4)
    ns.dead.destroy()
    ns.spr = surfer.sprite(ns.img, 0, 0)
    ns.grp = surfer.group(0, 0)
    ns.edit = surfer.textinput(0, 0, 50)
    ns.dead_font = surfer.font(sfn1(M_GLYPH))
    ns.dead_font.destroy()
    # a few bytes of font whose text images would take gigabytes
    ns.tall_font = surfer.font(sfn1([(ord('M'), 0, 0, 8, 8, 0, -6, 30000)], ascent=20000, descent=-10000, gap=0))
    scene.add(ns.spr)
    return ns


def hitbox_after(o, steps):
    """A hitbox of the sprite after the steps ('remove', 'destroy node', 'remove lower')."""
    low = o.spr.hitboxes.add(0, 0, 2, 2)
    hb = o.spr.hitboxes.add(2, 2, 2, 2)
    if 'remove' in steps:
        hb.remove()
    if 'remove lower' in steps:
        low.remove()
    if 'destroy node' in steps:
        o.spr.destroy()
    return hb


def from_callback(call):
    """Runs call inside a touch handler; what it raises leaves through _touch."""
    target = surfer.rect(0, 0, 10, 10)
    surfer.screen().add(target)
    target.on_touch = lambda *e: call()
    surfer._touch(5, 5, surfer.TOUCH_DOWN)


def off_main_thread(call):
    errors = []

    def run():
        try:
            call()
        except Exception as e:  # carried back to the main thread
            errors.append(e)

    t = threading.Thread(target=run)
    t.start()
    t.join()
    if errors:
        raise errors[0]


ROWS = [
    # Images
    ('blit-src-not-image', lambda o: o.img.blit(3, 0, 0), TypeError, 'expected surfer Image'),
    ('sprite-not-image', lambda o: surfer.sprite('x', 0, 0), TypeError, 'expected surfer Image'),
    ('write-png-not-image', lambda o: surfer.write_png(b'x'), TypeError, 'expected surfer Image'),
    ('set-image-not-image', lambda o: o.spr.set_image(3), TypeError, 'expected surfer Image'),
    ('fill-destroyed', lambda o: o.dead.fill(0), ValueError, 'image destroyed'),
    ('flush-destroyed', lambda o: o.dead.flush(), ValueError, 'image destroyed'),
    ('blit-destroyed-src', lambda o: o.img.blit(o.dead, 0, 0), ValueError, 'image destroyed'),
    ('draw-destroyed', lambda o: o.dead.circle(1, 1, 1, 0), ValueError, 'image destroyed'),
    ('sprite-destroyed', lambda o: surfer.sprite(o.dead, 0, 0), ValueError, 'image destroyed'),
    ('set-image-destroyed', lambda o: o.spr.set_image(o.dead), ValueError, 'image destroyed'),
    ('write-png-destroyed', lambda o: surfer.write_png(o.dead), ValueError, 'image destroyed'),
    ('blit-rot-45', lambda o: o.img.blit(o.img16, 0, 0, 45), ValueError, 'rot must be a multiple of 90'),
    # Module functions
    ('init-cannot-resize', lambda o: surfer.init(0, 0), RuntimeError, 'display cannot change size'),
    ('fb-read-zero-width', lambda o: surfer.fb_read(0, 0, 0, 1), ValueError, 'region out of bounds'),
    ('fb-read-left-of-screen', lambda o: surfer.fb_read(-1, 0, 1, 1), ValueError, 'region out of bounds'),
    ('fb-image-past-the-edge', lambda o: surfer.fb_image(0, 0, 161), ValueError, 'region out of bounds'),
    ('pad-4', lambda o: surfer.pad(4), ValueError, 'pad index out of range'),
    ('pad-negative', lambda o: surfer.pad(-1), ValueError, 'pad index out of range'),
    ('image-not-png', lambda o: surfer.image(b'not a png'), ValueError, 'png decode failed'),
    # its only IDAT is empty and the file ends inside that chunk's check word
    ('image-empty-idat-cut-short', lambda o: surfer.image(base64.b64decode(
        'iVBORw0KGgoAAAANSUhEUgAAAAQAAAADCAIAAAA7ljmRAAAAAElEQVQ3PTA=')), ValueError, 'png decode failed'),
    ('image-too-big', lambda o: surfer.image(png_header(23170, 23170)), ValueError, 'image too big (23170 x 23170)'),
    ('text-image-too-big', lambda o: surfer.text_image('MM', 0xFFFF, o.tall_font), ValueError,
     'image too big (60000 x 30000)'),
    ('image-new-format-3', lambda o: surfer.image_new(10, 10, 3), ValueError, 'image_new failed'),
    ('image-new-zero-width', lambda o: surfer.image_new(0, 10), ValueError, 'image_new failed'),
    ('image-scale-not-image', lambda o: surfer.image_scale(o.img, 3), TypeError, 'image_scale wants two Images'),
    ('font-unknown-name', lambda o: surfer.font('nope'), ValueError, 'no such font'),
    ('label-unknown-font', lambda o: surfer.label('x', 0, 0, 0, 'nope'), ValueError, 'no such font'),
    ('widget-font-unknown', lambda o: surfer.widget_font('nope'), ValueError, 'no such font'),
    ('label-font-index-47', lambda o: surfer.label('x', 0, 0, 0, 47), ValueError, 'bad font'),
    ('label-destroyed-font', lambda o: surfer.label('x', 0, 0, 0, o.dead_font), ValueError, 'font destroyed'),
    ('font-bad-blob', lambda o: surfer.font(b'SFN0' + bytes(40)), ValueError, 'bad font blob'),
    ('font-short-blob', lambda o: surfer.font(sfn1(M_GLYPH)[:-1]), ValueError, 'bad font blob'),
    # Node constructors
    ('add-not-node', lambda o: o.grp.add(3), TypeError, 'expected a surfer node or widget'),
    ('hits-not-node', lambda o: o.spr.hits(o.img), TypeError, 'expected a surfer node or widget'),
    ('layer-width-0', lambda o: surfer.layer(o.img, 0, 0, 0), RuntimeError, 'node pool exhausted'),
    ('filmstrip-frame-0', lambda o: surfer.filmstrip(o.img, 0, 4, 0, 0), ValueError, 'frame size must be positive'),
    ('filmstrip-frame-too-big', lambda o: surfer.filmstrip(o.img16, 32, 32, 0, 0), ValueError,
     'filmstrip create failed'),
    ('textgrid-emoji', lambda o: surfer.textgrid(4, 2, 0, 0, 'emoji12'), ValueError,
     'that is an emoji set, not a font'),
    ('textgrid-proportional', lambda o: surfer.textgrid(4, 2, 0, 0, 'ui12'), ValueError,
     'textgrid needs a monospace font'),
    ('textgrid-no-line-height', lambda o: surfer.textgrid(4, 2, 0, 0, surfer.font(sfn1(M_GLYPH, gap=-8))),
     ValueError, "textgrid: the font's line height is 0; it must be at least 1"),
    ('textgrid-negative-line-height', lambda o: surfer.textgrid(4, 2, 0, 0, surfer.font(sfn1(M_GLYPH, gap=-20))),
     ValueError, "textgrid: the font's line height is -12; it must be at least 1"),
    ('textgrid-no-columns', lambda o: surfer.textgrid(0, 5), ValueError, 'textgrid: 0 x 5 cells; it needs at least 1 x 1'),
    ('textgrid-negative-rows', lambda o: surfer.textgrid(5, -1), ValueError,
     'textgrid: 5 x -1 cells; it needs at least 1 x 1'),
    ('textgrid-wider-than-coordinates', lambda o: surfer.textgrid(5000, 2), ValueError,
     'textgrid: 5000 x 2 cells of 10 x 19 pixels are larger than 32767 pixels'),
    ('textgrid-taller-than-coordinates', lambda o: surfer.textgrid(2, 2000), ValueError,
     'textgrid: 2 x 2000 cells of 10 x 19 pixels are larger than 32767 pixels'),
    # Node attributes and methods
    ('rot-of-group', lambda o: setattr(o.grp, 'rot', 90), TypeError, TRANSFORM),
    ('scale-of-group', lambda o: setattr(o.grp, 'scale', 2.0), TypeError, TRANSFORM),
    ('mirror-of-group', lambda o: setattr(o.grp, 'mirror_y', True), TypeError, TRANSFORM),
    ('rot-45', lambda o: setattr(o.spr, 'rot', 45), ValueError, 'rot must be a multiple of 90'),
    ('opacity-of-group', lambda o: setattr(o.grp, 'opacity', 0.5), TypeError, OPACITY),
    ('hitboxes-of-group', lambda o: o.grp.hitboxes, TypeError, 'only a sprite or filmstrip has hitboxes'),
    ('key-short', lambda o: o.edit.key((0,)), ValueError, 'not a key event'),
    ('key-not-sequence', lambda o: o.edit.key(5), ValueError, 'not a key event'),
    ('set-image-group', lambda o: o.grp.set_image(o.img), ValueError, SET_IMAGE),
    ('set-image-small-for-frame', lambda o: surfer.filmstrip(o.img16, 16, 16, 0, 0).set_image(o.img),
     ValueError, SET_IMAGE),
    ('fade-to-group', lambda o: o.grp.fade_to(0.5), TypeError, FADE),
    ('fade-in-group', lambda o: o.grp.fade_in(), TypeError, FADE),
    ('fade-out-group', lambda o: o.grp.fade_out(10), TypeError, FADE),
    ('tween-rot', lambda o: o.spr.tween('rot', 90), ValueError, ROT_TWEEN),
    ('tweening-rot', lambda o: o.spr.tweening('rot'), ValueError, ROT_TWEEN),
    ('tween-cancel-rot', lambda o: o.spr.tween_cancel('rot'), ValueError, ROT_TWEEN),
    ('tween-unknown', lambda o: o.spr.tween('size', 2), ValueError, PROP),
    ('tween-prop-not-str', lambda o: o.spr.tween(1, 2), ValueError, PROP),
    ('tweening-unknown', lambda o: o.spr.tweening('x'), ValueError, PROP),
    ('tween-ease', lambda o: o.spr.tween('x_pos', 1, 100, 'bounce'), ValueError, EASE),
    ('tween-refused', lambda o: o.grp.tween('opacity', 0.5), TypeError, TWEEN_REFUSED),
    ('tween-destroyed', lambda o: (o.spr.destroy(), o.spr.tween('x_pos', 3)), TypeError, TWEEN_REFUSED),
    # Hitboxes
    ('hitbox-index', lambda o: o.spr.hitboxes[0], IndexError, 'hitbox index'),
    ('hitbox-index-negative', lambda o: (o.spr.hitboxes.add(0, 0, 1, 1), o.spr.hitboxes[-2]), IndexError,
     'hitbox index'),
    ('hitbox-store', lambda o: o.spr.hitboxes.__setitem__(0, 1), TypeError, 'edit a hitbox through its item'),
    ('hitbox-delete', lambda o: o.spr.hitboxes.__delitem__(0), TypeError, 'edit a hitbox through its item'),
    ('hitbox-add-empty', lambda o: o.spr.hitboxes.add(0, 0, 0, 5), ValueError,
     'hitbox add failed (32 max, w/h > 0)'),
    ('hitbox-add-33rd', lambda o: [o.spr.hitboxes.add(i, 0, 1, 1) for i in range(33)], ValueError,
     'hitbox add failed (32 max, w/h > 0)'),
    ('hitbox-removed', lambda o: hitbox_after(o, ['remove']).x, ValueError, 'hitbox removed'),
    ('hitbox-node-destroyed', lambda o: hitbox_after(o, ['destroy node']).w, ValueError, 'node destroyed'),
    ('hitbox-remove-node-destroyed', lambda o: hitbox_after(o, ['destroy node']).remove(), ValueError,
     'node destroyed'),
    ('hitboxes-add-node-destroyed', lambda o: [hb := o.spr.hitboxes, o.spr.destroy(), hb.add(0, 0, 1, 1)],
     ValueError, 'node destroyed'),
    ('hitboxes-clear-node-destroyed', lambda o: [hb := o.spr.hitboxes, o.spr.destroy(), hb.clear()],
     ValueError, 'node destroyed'),
    ('hitbox-shifted-out-of-range', lambda o: hitbox_after(o, ['remove lower']).y, IndexError,
     'hitbox removed or out of range'),
    ('hitbox-remove-out-of-range', lambda o: hitbox_after(o, ['remove lower']).remove(), IndexError,
     'hitbox removed or out of range'),
    # Vector drawing
    ('paint-three-items', lambda o: o.img.poly(SQUARE, (1, 2, 3)), ValueError, 'bad paint'),
    ('paint-empty', lambda o: o.img.poly(SQUARE, []), ValueError, 'bad paint'),
    ('gradient-stop-short', lambda o: o.img.poly(SQUARE, ((0, 0, 1), (1, 2))), ValueError,
     'gradient stop is (x,y,color[,alpha])'),
    ('gradient-stop-not-sequence', lambda o: o.img.poly(SQUARE, (1.5, 2)), ValueError,
     'gradient stop is (x,y,color[,alpha])'),
    ('points-empty', lambda o: o.img.poly([], 0xFFFF), ValueError, 'bad point list'),
    ('points-4097', lambda o: o.img.lines([(0, 0)] * 4097, 0xFFFF), ValueError, 'bad point list'),
    ('points-not-sequence', lambda o: o.img.poly(3, 0xFFFF), ValueError, 'bad point list'),
    ('point-of-three', lambda o: o.img.poly([(0, 0, 0)], 0xFFFF), ValueError, 'points are (x, y)'),
    ('point-not-pair', lambda o: o.img.bezier([5, 6, 7], 0xFFFF), ValueError, 'points are (x, y)'),
    ('paint-before-points', lambda o: o.img.poly([], (1, 2, 3)), ValueError, 'bad paint'),
    ('bezier-two-points', lambda o: o.img.bezier([(0, 0), (1, 1)], 0xFFFF), ValueError,
     'bezier takes 3 or 4 points'),
    # Calls the compositor cannot take
    ('tick-in-callback', lambda o: from_callback(surfer.tick), RuntimeError, 'tick called from a surfer callback'),
    ('init-in-callback', lambda o: from_callback(surfer.init), RuntimeError, 'init called from a surfer callback'),
    ('touch-in-callback', lambda o: from_callback(lambda: surfer._touch(1, 1, 0)), RuntimeError,
     '_touch called from a surfer callback'),
    ('off-main-thread', lambda o: off_main_thread(lambda: surfer.rgb(1, 2, 3)), RuntimeError,
     'surfer runs on the main thread only'),
    ('node-off-main-thread', lambda o: off_main_thread(lambda: o.spr.x_pos), RuntimeError,
     'surfer runs on the main thread only'),
]


@pytest.mark.parametrize('call,kind,text', [r[1:] for r in ROWS], ids=[r[0] for r in ROWS])
def test_fixed_error_text(o, call, kind, text):
    with pytest.raises(kind) as e:
        call(o)
    assert str(e.value) == text


# Before the first init there is no display: nothing can be drawn or read.
@pytest.mark.parametrize('script,text', [
    ('surfer.init(0, 0)', 'RuntimeError: display init failed'),
    ('surfer.fb_read(0, 0, 1, 1)', 'RuntimeError: no framebuffer'),
    ('surfer.fb_image()', 'RuntimeError: no framebuffer'),
    ('surfer.text_image("hi")', 'ValueError: text_image failed'),
    ('surfer.image_new(4, 4)', 'ValueError: no screen yet: call surfer.init() or start the system first'),
    ('surfer.image(open(sys.argv[1], "rb").read())', 'ValueError: png decode failed'),
    ('surfer.group(0, 0)', 'RuntimeError: node pool exhausted'),
], ids=['init-zero-size', 'fb-read', 'fb-image', 'text-image', 'image-new', 'image-decode', 'group'])
def test_fixed_error_text_before_init(vorpa, tmp_path, script, text):
    (tmp_path / 'one.png').write_bytes(png_rgba(1, 1, [(1, 2, 3, 4)]))
    r = vorpa('-c', f'import sys, surfer\ntry:\n  {script}\nexcept Exception as e:\n'
              f'  print(type(e).__name__ + ": " + str(e))', str(tmp_path / 'one.png'))
    assert r.stdout.strip() == text, r.stderr


KEYWORD_CALLS = [
    ('init', lambda: surfer.init(width=160)),
    ('tick', lambda: surfer.tick(x=1)),
    ('rgb', lambda: surfer.rgb(1, 2, b=3)),
    ('image_new', lambda: surfer.image_new(4, 4, format=0)),
    ('fb_read', lambda: surfer.fb_read(0, 0, 1, h=1)),
    ('font', lambda: surfer.font(name='ui12')),
    ('group', lambda: surfer.group(x=0, y=0)),
    ('label', lambda: surfer.label('x', 0, 0, color=1)),
    ('pad', lambda: surfer.pad(index=0)),
    ('image-fill', lambda: surfer.image_new(2, 2).fill(color=0)),
    ('image-circle', lambda: surfer.image_new(2, 2).circle(1, 1, 1, 0, width=1.0)),
    ('node-add', lambda: surfer.screen().add(child=surfer.group(0, 0))),
    ('node-fade-to', lambda: surfer.sprite(surfer.image_new(2, 2), 0, 0).fade_to(0.5, ms=10)),
    ('node-move', lambda: surfer.textinput(0, 0, 20).move(1, select=True)),
    ('font-codepoints', lambda: surfer.font('ui12').codepoints(all=True)),
    ('pad-set-stick', lambda: surfer.pad(0).set_stick(0, 0.5, y=0.5)),
    ('hitboxes-add', lambda: surfer.sprite(surfer.image_new(2, 2), 0, 0).hitboxes.add(0, 0, 1, h=1)),
]


@pytest.mark.parametrize('call', [c[1] for c in KEYWORD_CALLS], ids=[c[0] for c in KEYWORD_CALLS])
def test_keywords_are_refused(scene, call):
    with pytest.raises(TypeError, match='keyword'):
        call()


def test_tween_alone_takes_keywords(scene):
    spr = surfer.sprite(surfer.image_new(4, 4), 0, 0)
    spr.tween(prop='x_pos', to=7, ms=0, ease='out', start=2)
    assert spr.x_pos == 7
    spr.tween('y_pos', 5, ease=None, ms=0)
    assert spr.y_pos == 5
    with pytest.raises(TypeError, match='unexpected keyword'):
        spr.tween('x_pos', 1, speed=3)
    with pytest.raises(TypeError, match='multiple values'):
        spr.tween('x_pos', 1, prop='y_pos')
    with pytest.raises(TypeError, match="missing required argument 'to'"):
        spr.tween('x_pos')

