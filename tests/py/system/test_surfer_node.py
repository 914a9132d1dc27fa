"""Nodes from Python: every kind's constructor, attributes and methods, the one
wrapper per node, destroyed nodes, tweens and fades through ticks, touch
callbacks, and hitboxes with their outline overlays."""
import pytest
import surfer

from surfer_scene import BG, pixel, png_rgba, scene, tick, widen  # noqa: F401 (fixture)


def solid(w, h, color=0x07E0, fmt=0):
    img = surfer.image_new(w, h, fmt)
    img.fill(color)
    return img


def drive(node, *steps, limit=400):
    """Ticks at 60 frames per second until the node stops tweening; the values of steps after each."""
    surfer.frame_rate(60)
    seen = []
    for _ in range(limit):
        if not node.tweening():
            break
        tick()
        seen.append(tuple(getattr(node, s) for s in steps))
    assert not node.tweening()
    return seen


@pytest.mark.parametrize('make,size', [
    (lambda: surfer.group(3, 4), (3, 4, 0, 0)),
    (lambda: surfer.Group(3, 4), (3, 4, 0, 0)),
    (lambda: surfer.rect(1, 2, 30, 40), (1, 2, 30, 40)),
    (lambda: surfer.rect(70000, 2, 30, 40), (4464, 2, 30, 40)),
    (lambda: surfer.scrollview(0, 0, 50, 60), (0, 0, 50, 60)),
    (lambda: surfer.sprite(solid(8, 6), 1, 2), (1, 2, 8, 6)),
    (lambda: surfer.filmstrip(solid(32, 16), 8, 8, 0, 0), (0, 0, 8, 8)),
    (lambda: surfer.layer(solid(16, 8), 0, 0, 40), (0, 0, 40, 8)),
    (lambda: surfer.label('Hi', 5, 6), (5, 6, None, 17)),
    (lambda: surfer.label('Hi', 5, 6, 0xFFFF, surfer.FONT_UI28), (5, 6, None, 38)),
    (lambda: surfer.textinput(0, 0, 50), (0, 0, 50, 17)),
    (lambda: surfer.TextInput(0, 0, 50, 0xFFFF, 'ui16'), (0, 0, 50, 22)),
    (lambda: surfer.textarea(0, 0, 50, 3), (0, 0, 50, 51)),
    (lambda: surfer.textgrid(10, 3), (0, 0, 100, 57)),
    (lambda: surfer.textgrid(4, 2, 0xFFFF, 0, 'bigblue12'), (0, 0, None, None)),
], ids=['group', 'Group', 'rect', 'rect-x-truncated', 'scrollview', 'sprite', 'filmstrip', 'layer', 'label',
        'label-font', 'textinput', 'TextInput-font', 'textarea', 'textgrid', 'textgrid-font'])
def test_constructor_makes_a_detached_node(scene, make, size):
    n = make()
    got = (n.x_pos, n.y_pos, n.w, n.h)
    assert all(want is None or g == want for g, want in zip(got, size)), got
    tick()
    if n.x_pos < 150:
        assert pixel(n.x_pos + 1, n.y_pos + 1) == widen(BG)  # drawn only once added


def test_one_wrapper_per_node(scene):
    assert surfer.screen() is surfer.screen()
    a, b = surfer.group(0, 0), surfer.group(0, 0)
    assert a is not b
    a.destroy()
    c = surfer.group(0, 0)  # takes a's slot
    assert c is not a
    with pytest.raises(AttributeError):
        a.x_pos
    assert c.x_pos == 0


def test_destroyed_node_answers_empty(scene):
    img = solid(4, 4)
    spr = surfer.sprite(img, 0, 0)
    edit = surfer.textinput(0, 0, 40)
    grid = surfer.textgrid(2, 2)
    view = surfer.scrollview(0, 0, 10, 10)
    for n in (spr, edit, grid, view):
        n.destroy()
        n.destroy()
    for name in ('x_pos', 'w', 'opacity', 'on_touch', 'scale'):
        with pytest.raises(AttributeError):
            getattr(spr, name)
    with pytest.raises(AttributeError):
        spr.x_pos = 3
    scene.add(spr)
    spr.add(surfer.group(0, 0))
    assert spr.hits(scene) is False and spr.tweening() is False
    assert (view.scroll_offset(), grid.history(), grid.view(), edit.index_from_x(5)) == ((0, 0), 0, 0, 0)
    assert edit.key((surfer.KEY_TEXT, 'a')) is False and grid.scrollback(2) is False
    with pytest.raises(ValueError, match='set_image wants'):
        spr.set_image(img)
    with pytest.raises(TypeError, match='only a sprite'):
        spr.fade_out()
    tick()


def test_destroying_a_group_clears_its_descendants(scene):
    g = surfer.group(0, 0)
    inner = surfer.group(0, 0)
    leaf = surfer.rect(0, 0, 5, 5, 0xF800)
    inner.add(leaf)
    g.add(inner)
    scene.add(g)
    tick()
    assert pixel(1, 1) == (255, 0, 0)
    g.destroy()
    for n in (inner, leaf):
        with pytest.raises(AttributeError):
            n.w
    tick()
    assert pixel(1, 1) == widen(BG)
    scene.destroy()  # the root is never destroyed
    assert surfer.screen() is scene and scene.w > 0


def test_a_registered_wrapper_lives_without_python_references(scene):
    hits = []
    r = surfer.rect(0, 0, 10, 10)
    r.on_touch = lambda t, x, y: hits.append((t, x, y))
    scene.add(r)
    del r
    import gc
    gc.collect()
    surfer._touch(3, 4, surfer.TOUCH_DOWN)
    assert hits == [(surfer.TOUCH_DOWN, 3, 4)]


# ---------------------------------------------------------------------------
# Attributes
# ---------------------------------------------------------------------------

@pytest.mark.parametrize('value,stored', [(-90, 270), (90, 90), (450, 90), (0, 0), (-360, 0)],
                         ids=['minus-90', '90', '450', '0', 'minus-360'])
def test_rot_is_normalised(scene, value, stored):
    spr = surfer.sprite(solid(8, 4), 0, 0)
    spr.rot = value
    assert spr.rot == stored
    assert (spr.w, spr.h) == ((4, 8) if stored in (90, 270) else (8, 4))


@pytest.mark.parametrize('value,stored', [(2, 255), (0.5, 128), (-1, 0), (0.0, 0), (1, 255)],
                         ids=['above-1', 'half', 'negative', 'zero', 'one'])
def test_opacity_is_clamped_and_rounded(scene, value, stored):
    spr = surfer.sprite(solid(4, 4), 0, 0)
    spr.opacity = value
    assert spr.opacity == stored / 255


def test_attributes_of_kinds_without_them(scene):
    g = surfer.group(0, 0)
    assert (g.opacity, g.scale, g.rot, g.mirror_x, g.mirror_y) == (1.0, 1.0, 0, False, False)
    assert (g.frame, g.fps, g.playing, g.fading) == (0, 0.0, False, False)
    g.frame = 3  # ignored
    g.fps = 10.0
    g.playing = True
    assert (g.frame, g.fps, g.playing) == (0, 0.0, False)
    with pytest.raises(AttributeError):
        g.hidden
    for name in ('text', 'caret', 'mask', 'rows', 'lines', 'scroll_y'):
        with pytest.raises(AttributeError):
            getattr(surfer.label('x', 0, 0), name)
    with pytest.raises(AttributeError):
        g.w = 3
    with pytest.raises(AttributeError):
        g.colour = 3


def test_hidden_hides(scene):
    r = surfer.rect(0, 0, 8, 8, 0xF800)
    scene.add(r)
    r.hidden = True
    tick()
    assert pixel(2, 2) == widen(BG)
    r.hidden = 0
    tick()
    assert pixel(2, 2) == (255, 0, 0)


def test_transforms_of_a_sprite(scene):
    spr = surfer.sprite(solid(8, 4), 10, 10)
    spr.scale = 2.0
    assert (spr.scale, spr.w, spr.h) == (2.0, 16, 8)
    spr.scale = 100.0  # the engine holds it at 16
    assert spr.scale == 16.0
    spr.scale = 1
    spr.mirror_x = True
    spr.mirror_y = 1
    assert (spr.mirror_x, spr.mirror_y) == (True, True)
    spr.mirror_x = False
    assert (spr.mirror_x, spr.mirror_y) == (False, True)


def test_filmstrip_frames_and_playback(scene):
    strip = surfer.filmstrip(solid(32, 16), 8, 8, 0, 0)
    strip.frame = 5
    assert strip.frame == 5
    strip.frame = 99
    assert strip.frame == 7  # clamped to the 8 frames
    strip.fps = -3.0
    assert strip.fps == 0.0 and not strip.playing
    strip.play(120.0)
    assert strip.playing and strip.fps == 120.0
    scene.add(strip)
    surfer.frame_rate(60)
    start = strip.frame
    for _ in range(200):
        tick()
        if strip.frame != start:
            break
    assert strip.frame != start
    strip.stop()
    assert not strip.playing
    strip.playing = True
    assert strip.playing


def test_text_edit_attributes(scene):
    e = surfer.textinput(0, 0, 80)
    assert (e.text, e.caret, e.mask, e.rows, e.lines) == ('', 0, None, 0, 1)
    e.text = 'hello'
    assert (e.text, e.caret) == ('hello', 5)
    e.caret = 2
    e.insert('XY')
    assert (e.text, e.caret) == ('heXYllo', 4)
    e.mask = '*'
    assert e.mask == '*'
    e.mask = '\u00e9'  # only its first byte is kept: read back with a replacement, never an error
    assert e.mask == '\ufffd'
    e.mask = None
    assert e.mask is None
    a = surfer.textarea(0, 0, 60, 2)
    a.text = 'one two three four five six seven'
    assert a.rows == 2 and a.lines > 2
    a.scroll_y = 10000
    assert 0 < a.scroll_y < 10000


# ---------------------------------------------------------------------------
# Methods
# ---------------------------------------------------------------------------

@pytest.mark.parametrize('area,event,handled,text', [
    (False, (surfer.KEY_TEXT, 'a'), True, 'aab'),
    (False, (surfer.KEY_TEXT, '\t'), False, 'ab'),
    (False, (surfer.KEY_ENTER, ''), False, 'ab'),
    (True, (surfer.KEY_ENTER, ''), True, 'a\nb'),
    (False, (surfer.KEY_BACKSPACE, ''), True, 'b'),
    (False, (surfer.KEY_DELETE, ''), True, 'a'),
    (False, (surfer.KEY_LEFT, '', True), True, 'ab'),
    (False, (surfer.KEY_UP, ''), False, 'ab'),
    (True, [surfer.KEY_UP, ''], True, 'ab'),
    (False, (surfer.KEY_ESC, ''), False, 'ab'),
], ids=['text', 'tab', 'enter-input', 'enter-area', 'backspace', 'delete', 'left-select', 'up-input',
        'up-area-list', 'esc'])
def test_key(scene, area, event, handled, text):
    e = surfer.textarea(0, 0, 80, 3) if area else surfer.textinput(0, 0, 80)
    e.text = 'ab'
    e.caret = 1
    assert e.key(event) is handled
    assert e.text == text


def test_text_edit_methods(scene):
    e = surfer.textinput(0, 0, 80)
    e.insert('hello')
    e.move(-2)
    e.backspace()
    assert (e.text, e.caret) == ('helo', 2)
    e.delete()
    assert e.text == 'heo'
    e.move(-5, True)
    e.insert('Z')
    assert e.text == 'Zo'
    e.focus()
    e.focus(False)
    assert e.index_from_x(0) == 0
    assert e.index_from_x(1000) == 2


def test_label_methods(scene):
    lab = surfer.label('one two three', 0, 0)
    w = lab.w
    lab.set_text('one')
    assert lab.w < w
    lab.set_text('one two three')
    lab.set_wrap(30)
    assert lab.h > 17
    lab.set_align(surfer.ALIGN_RIGHT)


def test_rect_group_and_scroll_view_methods(scene):
    r = surfer.rect(0, 0, 20, 20, 0xF800)
    g = surfer.group(0, 0)
    g.add(r)
    g.set_clip(10, 10)
    scene.add(g)
    tick()
    assert pixel(5, 5) == (255, 0, 0) and pixel(15, 5) == widen(BG)
    r.set_color(0x001F)
    tick()
    assert pixel(5, 5) == (0, 0, 255)
    view = surfer.scrollview(40, 0, 30, 30)
    view.add(surfer.rect(0, 0, 30, 100, 0x07E0))
    view.fast_scroll(True)
    scene.add(view)
    view.scroll_to(0, 500)
    assert view.scroll_offset() == (0, 70)


def test_sprite_source_and_image(scene):
    img = surfer.image_new(8, 8)
    img.fill(0xF800, 0, 0, 4, 8)
    img.fill(0x001F, 4, 0, 4, 8)
    spr = surfer.sprite(img, 0, 0)
    scene.add(spr)
    spr.set_src(4, 0, 4, 4)
    assert (spr.w, spr.h) == (4, 4)
    tick()
    assert pixel(1, 1) == (0, 0, 255)
    spr.set_image(solid(8, 8, 0x07E0))
    spr.set_src(0, 0, 8, 8)
    tick()
    assert pixel(6, 6) == (0, 255, 0)


def test_layer_offset_wraps_round(scene):
    img = surfer.image_new(8, 2)
    img.fill(0xF800, 0, 0, 4, 2)
    img.fill(0x001F, 4, 0, 4, 2)
    lay = surfer.layer(img, 0, 0, 16)
    scene.add(lay)
    tick()
    assert pixel(0, 0) == (255, 0, 0)
    lay.set_offset(4.0)
    tick()
    assert pixel(0, 0) == (0, 0, 255)
    lay.set_offset(-4.0)
    tick()
    assert pixel(0, 0) == (0, 0, 255)


def test_text_grid_methods(scene):
    g = surfer.textgrid(6, 3, 0xFFFF, 0x0000)
    scene.add(g)
    g.set_cell(0, 0, 'Q', 0xFFFF, 0xF800)
    g.set_cell(1, 0, 0x41, 0, 0x07E0)
    g.set_cells(2, 0, 'ab', 0, 0x001F)
    tick()
    assert pixel(1, 1) == (255, 0, 0) and pixel(11, 1) == (0, 255, 0) and pixel(31, 1) == (0, 0, 255)
    g.set_row(1, 'hi')
    g.set_colors(0xFFFF, 0x7BEF)
    assert g.scrollback(4)
    g.grid_scroll(2)
    assert g.history() == 2
    assert g.view(1) == 1 and g.view() == 1
    assert g.view(99) == 2


# ---------------------------------------------------------------------------
# Tweens and fades through ticks
# ---------------------------------------------------------------------------

def test_tween_slides_from_start_to_target(scene):
    spr = surfer.sprite(solid(4, 4), 20, 20)
    scene.add(spr)
    spr.tween('x_pos', 100, 80, 'out', 0)
    assert spr.x_pos == 0 and spr.tweening('x_pos') and not spr.tweening('y_pos')
    xs = [x for (x,) in drive(spr, 'x_pos')]
    assert xs == sorted(xs) and xs[-1] == 100


@pytest.mark.parametrize('prop,start,to,want', [
    # An opacity tween ends on the whole part of 0.25 x 255 (the attribute rounds instead).
    ('y_pos', None, -30, -30), ('scale', 1.0, 3.0, 3.0), ('opacity', 1.0, 0.25, 63 / 255),
], ids=['y', 'scale', 'opacity'])
def test_tween_each_property(scene, prop, start, to, want):
    spr = surfer.sprite(solid(4, 4), 0, 0)
    scene.add(spr)
    spr.tween(prop, to, ms=50, ease='in_out', start=start)
    drive(spr, prop)
    assert getattr(spr, prop) == want


def test_tween_cancel_and_position_writes(scene):
    spr = surfer.sprite(solid(4, 4), 0, 0)
    spr.tween('x_pos', 100, 10000)
    spr.tween('y_pos', 100, 10000)
    spr.tween_cancel('x_pos')
    assert not spr.tweening('x_pos') and spr.tweening()
    spr.y_pos = 5  # a position write cancels the position tweens
    assert not spr.tweening() and spr.y_pos == 5
    spr.tween('scale', 2.0, 10000)
    spr.tween_cancel()
    assert not spr.tweening()


def test_fades(scene):
    spr = surfer.sprite(solid(4, 4), 0, 0)
    scene.add(spr)
    spr.fade_out(40)
    assert spr.fading
    drive(spr, 'opacity')
    assert spr.opacity == 0.0 and not spr.fading
    spr.fade_to(5.0, 0)
    assert spr.opacity == 1.0
    spr.fade_to(0.5, 10000)
    spr.opacity = 0.25  # an opacity write cancels the fade
    assert not spr.fading and spr.opacity == 64 / 255
    spr.fade_in(10000)
    spr.fade_cancel()
    assert not spr.fading
    lab = surfer.label('x', 0, 0)
    lab.fade_to(0.0, 0)
    assert lab.opacity == 0.0


# ---------------------------------------------------------------------------
# Touches
# ---------------------------------------------------------------------------

def recorder(log, name):
    return lambda t, x, y: log.append((name, t, x, y))


def test_touch_reaches_the_topmost_handler_and_stays_with_it(scene):
    log = []
    back, front = surfer.rect(0, 0, 50, 50), surfer.rect(10, 10, 10, 10)
    back.on_touch = recorder(log, 'back')
    front.on_touch = recorder(log, 'front')
    scene.add(back)
    scene.add(front)
    assert front.on_touch is not None
    surfer._touch(12, 12, surfer.TOUCH_DOWN)
    surfer._touch(40, 40, surfer.TOUCH_MOVE)
    surfer._touch(41, 41, surfer.TOUCH_UP)
    surfer._touch(30, 30, surfer.TOUCH_DOWN, 1)
    assert log == [('front', 0, 12, 12), ('front', 1, 40, 40), ('front', 2, 41, 41), ('back', 0, 30, 30)]


def test_none_handler_still_takes_the_touch(scene):
    log = []
    back, front = surfer.rect(0, 0, 50, 50), surfer.rect(0, 0, 20, 20)
    back.on_touch = recorder(log, 'back')
    front.on_touch = None
    scene.add(back)
    scene.add(front)
    surfer._touch(5, 5, surfer.TOUCH_DOWN)
    assert log == [] and front.on_touch is None


def test_callback_exception_leaves_through_the_dispatching_call(scene):
    log = []

    def failing(t, x, y):
        log.append(('a', t))
        if t == surfer.TOUCH_UP:
            raise ZeroDivisionError('from a')

    a, b = surfer.rect(0, 0, 10, 10), surfer.rect(20, 0, 10, 10)
    a.on_touch = failing
    b.on_touch = recorder(log, 'b')
    scene.add(a)
    scene.add(b)
    surfer._touch(5, 5, surfer.TOUCH_DOWN)
    # A second down of touch 0 first sends a its up (which raises): the
    # dispatch stops there, so b never hears of it.
    with pytest.raises(ZeroDivisionError, match='from a'):
        surfer._touch(25, 5, surfer.TOUCH_DOWN)
    assert log == [('a', 0), ('a', 2)]
    surfer._touch(25, 5, surfer.TOUCH_UP)
    surfer._touch(25, 5, surfer.TOUCH_DOWN)
    assert log[-1] == ('b', 0, 25, 5)
    tick()


def test_callback_may_change_the_scene(scene):
    g = surfer.group(0, 0)
    r = surfer.rect(0, 0, 10, 10, 0xF800)
    g.add(r)
    scene.add(g)
    made = []

    def rebuild(t, x, y):
        g.destroy()
        made.append(surfer.rect(0, 0, 10, 10, 0x001F))
        scene.add(made[-1])

    r.on_touch = rebuild
    surfer._touch(5, 5, surfer.TOUCH_DOWN)
    surfer._touch(5, 5, surfer.TOUCH_UP)
    tick()
    assert pixel(5, 5) == (0, 0, 255) and len(made) == 1


def test_text_edit_touch_places_the_caret(scene):
    e = surfer.textinput(10, 10, 100)
    e.text = 'hello world'
    scene.add(e)
    log = []
    e.on_touch = recorder(log, 'e')
    surfer._touch(11, 12, surfer.TOUCH_DOWN)
    assert e.caret == 0
    surfer._touch(105, 12, surfer.TOUCH_MOVE)
    assert e.caret == 11
    e.insert('!')
    assert e.text == '!'  # the drag selected the whole text
    surfer._touch(105, 12, surfer.TOUCH_UP)
    assert [t for (_, t, _, _) in log] == [0, 1, 2]


# ---------------------------------------------------------------------------
# Hitboxes and their outlines
# ---------------------------------------------------------------------------

def test_hitboxes_sequence(scene):
    spr = surfer.sprite(solid(20, 20), 0, 0)
    hbs = spr.hitboxes
    assert not hbs and len(hbs) == 0
    for i in range(3):
        assert hbs.add(i, i, 2, 2).index == i
    assert hbs and len(hbs) == 3
    assert hbs[-1].index == 2 and [h.x for h in hbs] == [0, 1, 2]
    h1, h2 = hbs[1], hbs[2]
    hbs[0].remove()
    assert len(hbs) == 2 and h1.x == 2  # index 1 now reads the former hitbox 2
    with pytest.raises(IndexError, match='hitbox removed or out of range'):
        h2.x
    h1.w = 5
    assert (h1.x, h1.y, h1.w, h1.h) == (2, 2, 5, 2)
    h1.w = 0  # refused by the engine: unchanged
    assert h1.w == 5
    hbs.clear()
    assert len(hbs) == 0


def test_hits(scene):
    a = surfer.sprite(solid(20, 20), 0, 0)
    b = surfer.sprite(solid(4, 4), 16, 16)
    far = surfer.sprite(solid(4, 4), 100, 100)
    for n in (a, b, far):
        scene.add(n)
    assert a.hits(b) is True and a.hits(far) is False
    a.hitboxes.add(14, 14, 6, 6)
    a.hitboxes.add(0, 0, 4, 4)
    a.hitboxes.add(15, 15, 5, 5)
    assert a.hits(b) == (0, 2)
    assert a.hits(far) == ()


def outline(color):
    return widen(color)


def test_visible_hitbox_draws_its_outline(scene):
    spr = surfer.sprite(solid(40, 30, 0x0000), 10, 10)
    scene.add(spr)
    small = spr.hitboxes.add(1, 1, 3, 3)
    big = spr.hitboxes.add(10, 5, 10, 6)
    assert small.visible is False and small.visible_color == 0xFFFF
    small.visible = True
    big.visible_color = 0xF800
    big.visible = True
    tick()
    assert pixel(12, 12) == (255, 255, 255)  # a 3 x 3 box is one filled rect
    assert pixel(20, 15) == (255, 0, 0) and pixel(21, 16) == (255, 0, 0)  # 2-pixel frame
    assert pixel(24, 18) == (0, 0, 0)  # inside the frame: the sprite
    spr.x_pos = 50  # a position write moves the outlines along
    tick()
    assert pixel(52, 12) == (255, 255, 255) and pixel(12, 12) == widen(BG)
    spr.scale = 2.0
    tick()
    assert pixel(50 + 20, 10 + 10) == (255, 0, 0)
    big.visible = False
    tick()
    assert pixel(70, 20) == (0, 0, 0)
    small.remove()
    tick()
    assert pixel(53, 13) == (0, 0, 0)
    spr.destroy()
    tick()
    assert pixel(70, 20) == widen(BG)


def test_clear_removes_the_outlines(scene):
    spr = surfer.sprite(solid(20, 20, 0x0000), 0, 0)
    scene.add(spr)
    h = spr.hitboxes.add(0, 0, 8, 8)
    h.visible = True
    tick()
    assert pixel(0, 0) == (255, 255, 255)
    spr.hitboxes.clear()
    tick()
    assert pixel(0, 0) == (0, 0, 0)


def _tree(shape):
    """A group at (10, 20) holding one subtree of the given shape."""
    top = surfer.group(10, 20)
    if shape == 'leaves':
        top.add(surfer.rect(1, 2, 30, 40))
        top.add(surfer.sprite(solid(8, 6), 5, 6))
    elif shape == 'hidden-subtree':
        g = surfer.group(0, 0)
        g.add(surfer.rect(0, 0, 5, 5))
        g.hidden = True
        top.add(g)
        top.add(surfer.rect(7, 7, 3, 3))
    elif shape == 'nested-groups':
        g = surfer.group(100, 100)
        inner = surfer.group(-5, 1)
        inner.add(surfer.rect(0, 0, 4, 4))
        g.add(inner)
        top.add(g)
    elif shape == 'scrolled-content':
        view = surfer.scrollview(0, 0, 50, 30)
        view.add(surfer.rect(0, 0, 200, 400))
        view.add(surfer.rect(0, 100, 10, 10))   # below the view: not drawn
        top.add(view)
    elif shape == 'clipping-group':
        g = surfer.group(0, 0)
        g.set_clip(20, 20)
        g.add(surfer.rect(10, 10, 50, 50))
        top.add(g)
    return top


@pytest.mark.parametrize('shape,drawn', [
    ('leaves', [(2, 11, 22, 30, 40), (3, 15, 26, 8, 6)]),
    ('hidden-subtree', [(2, 17, 27, 3, 3)]),
    ('nested-groups', [(2, 105, 121, 4, 4)]),
    ('scrolled-content', [(2, 10, 20, 50, 30)]),
    ('clipping-group', [(2, 20, 30, 10, 10)]),
])
def test_drawn_lists_what_is_shown_as_the_screen_clips_it(scene, shape, drawn):
    top = _tree(shape)
    scene.add(top)
    assert surfer._drawn(top) == drawn
    top.hidden = True
    assert surfer._drawn(top) == []
