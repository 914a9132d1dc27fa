"""The surfer module functions: init and re-init, the frame, framebuffer reads,
input queues and pads, images, fonts and emoji."""
import pytest
import surfer

from surfer_scene import BG, H, W, png_rgba, pixel, scene, sfn1, tick, widen  # noqa: F401 (fixture)

M_GLYPH = (ord('M'), 0, 0, 3, 4, 0, -4, 5)
Q_GLYPH = (ord('?'), 0, 0, 2, 4, 0, -4, 3)


@pytest.mark.parametrize('r,g,b,want', [
    (255, 255, 255, 0xFFFF), (8, 4, 8, 0x0821), (256, 0, 0, 0), (255, 0, 0, 0xF800),
    (0, 255, 0, 0x07E0), (0, 0, 255, 0x001F), (-1, 0, 0, 0xF800),
], ids=['white', 'lowest-bits', 'red-256-wraps', 'red', 'green', 'blue', 'negative'])
def test_rgb(r, g, b, want):
    assert surfer.rgb(r, g, b) == want


@pytest.mark.parametrize('fps,rate', [(60, 60.0), (25, 30.0), (200, 60.0), (0, 60.0), (-5, 60.0), (20.5, 20.0)],
                         ids=['60', '25-gives-30', '200-gives-60', 'off', 'negative-off', 'divisor-3'])
def test_frame_rate(scene, fps, rate):
    assert surfer.frame_rate(fps) == rate
    tick()


def test_tick_draws_the_scene(scene):
    tick()
    assert pixel(0, 0) == widen(BG)
    scene.add(surfer.rect(10, 10, 20, 20, 0xF800))
    tick()
    assert pixel(10, 10) == (255, 0, 0)
    assert pixel(30, 10) == widen(BG)


def test_screenshot_writes_the_frame_as_ppm(scene, tmp_path):
    scene.add(surfer.rect(0, 0, W, H, 0xF800))
    tick()
    path = tmp_path / 'shot.ppm'
    assert surfer.screenshot(str(path))
    data = path.read_bytes()
    head = b'P6\n%d %d\n255\n' % (W, H)
    assert data.startswith(head)
    assert data[len(head):len(head) + 6] == b'\xff\x00\x00\xff\x00\x00'
    assert len(data) == len(head) + W * H * 3
    assert not surfer.screenshot(str(tmp_path / 'missing' / 'shot.ppm'))


@pytest.mark.parametrize('args,region', [
    ((), (0, 0, W, H)), ((10,), (10, 0, W - 10, H)), ((10, 20), (10, 20, W - 10, H - 20)),
    ((3, 4, 5, 6), (3, 4, 5, 6)),
], ids=['whole-screen', 'from-x', 'from-x-y', 'region'])
def test_fb_image_copies_the_region(scene, args, region):
    scene.add(surfer.rect(4, 5, 3, 2, 0x07E0))
    tick()
    img = surfer.fb_image(*args)
    x, y, w, h = region
    assert (img.w, img.h, img.format) == (w, h, 0)
    rows = bytes(memoryview(img))
    for yy in range(h):
        for xx in range(w):
            c = rows[yy * img.stride + 2 * xx] | rows[yy * img.stride + 2 * xx + 1] << 8
            assert widen(c) == pixel(x + xx, y + yy)


def test_fb_read_expands_by_bit_replication(scene):
    scene.add(surfer.rect(0, 0, 2, 1, 0x0821))
    tick()
    assert surfer.fb_read(0, 0, 2, 1) == bytes([8, 4, 8]) * 2
    assert len(surfer.fb_read(0, 0, W, H)) == W * H * 3


def test_re_init_forgets_the_old_scene(scene):
    img = surfer.image_new(4, 4)
    old = surfer.sprite(img, 1, 1)
    scene.add(old)
    hb = old.hitboxes.add(0, 0, 2, 2)
    hits = []
    old.on_touch = lambda *e: hits.append(e)
    surfer.init(W, H)
    with pytest.raises(AttributeError):
        old.x_pos
    with pytest.raises(ValueError, match='node destroyed'):
        hb.x
    assert surfer.screen() is not scene
    with pytest.raises(AttributeError):
        scene.w
    fresh = surfer.group(0, 0)
    scene.add(fresh)  # a destroyed node's method does nothing
    old.add(fresh)
    surfer._touch(2, 2, surfer.TOUCH_DOWN)
    assert hits == []
    assert img.w == 4  # images outlive the scene
    surfer.screen().add(surfer.sprite(img, 0, 0))
    tick()


def test_re_init_with_another_size_resizes_the_display(scene):
    surfer.init(200, 100)
    try:
        assert (surfer.fb_image().w, surfer.fb_image().h) == (200, 100)
        assert surfer.screen().w == 200
    finally:
        surfer.init(W, H)
    assert surfer.fb_image().w == W


def test_failed_re_init_leaves_no_scene_until_the_next(scene):
    with pytest.raises(RuntimeError, match='display cannot change size'):
        surfer.init(-4, 10)
    with pytest.raises(RuntimeError, match='node pool exhausted'):
        surfer.group(0, 0)
    assert surfer.tick()
    surfer.init(W, H)
    surfer.screen().add(surfer.group(0, 0))
    tick()


# ---------------------------------------------------------------------------
# Input
# ---------------------------------------------------------------------------

@pytest.mark.parametrize('args,want', [
    ((11,), (11, '', False, False)),
    ((0, 'abcdefghij'), (0, 'abcdefg', False, False)),
    ((0, 'x', 1, 0), (0, 'x', True, False)),
    ((0, '\u00e9', False, True), (0, '\u00e9', False, True)),
    ((0, 'abcdef\u00e9'), (0, 'abcdef', False, False)),  # never a character cut in half
    ((256 + 3,), (3, '', False, False)),
], ids=['enter', 'text-cut-to-7-bytes', 'shift', 'two-byte-char', 'cut-on-a-character', 'code-as-byte'])
def test_key_injection_reaches_the_queue(scene, args, want):
    surfer._key(*args)
    assert surfer.keys() == [want]
    assert surfer.keys() == []


def test_key_queue_keeps_order_and_drops_when_full(scene):
    for i in range(100):
        surfer._key(0, str(i % 10))
    got = surfer.keys()
    assert 0 < len(got) < 100
    assert [k[1] for k in got[:12]] == [str(i % 10) for i in range(12)]


def test_held_keys_and_touches_are_empty_without_input(scene):
    assert surfer.keys_held() == ()
    assert surfer.touches() == ()
    assert surfer.has_touch() is True
    assert surfer._touch_info() is None
    assert surfer.screen_keyboard() in (None, False, True)
    loads = surfer.cpu()
    assert len(loads) <= 4 and all(0.0 <= v <= 100.0 for v in loads)


def test_wheel_is_queued_unless_a_scroll_view_takes_it(scene):
    surfer._wheel(5, 6, 0, -48)
    assert surfer.wheel() == [(5, 6, 0, -48)]
    assert surfer.wheel() == []
    view = surfer.scrollview(0, 0, 50, 50)
    view.add(surfer.rect(0, 0, 50, 200))
    scene.add(view)
    surfer._wheel(10, 10, 0, 30)
    assert surfer.wheel() == []
    assert view.scroll_offset() == (0, 30)


def test_pad_sources_and_attributes(scene):
    p = surfer.pad(1)
    p.set_buttons(surfer.BTN_A | surfer.BTN_START)
    p.set_dpad(surfer.DPAD_UP | surfer.DPAD_RIGHT)
    p.set_stick(0, 0.5, -2.0)
    p.set_stick(1, 0.25, 1.0)
    assert p.buttons == surfer.BTN_A | surfer.BTN_START
    assert (p.a, p.b, p.x, p.y, p.l, p.r, p.start, p.select) == (True, False, False, False, False, False, True, False)
    assert (p.up, p.down, p.left, p.right) == (True, False, False, True)
    assert (p.lx, p.ly, p.rx, p.ry) == (0.5, -1.0, 0.25, 1.0)
    assert surfer.pad(0).buttons == 0
    with pytest.raises(AttributeError):
        p.a = True
    p.reset()
    assert (p.buttons, p.dpad, p.lx) == (0, 0, 0.0)


def test_pad_keys_accepts_any_index(scene):
    surfer.pad_keys(7)  # off, no error
    tick()
    surfer.pad_keys(2)
    tick()
    surfer.pad_keys()
    tick()
    assert surfer.pad(0).buttons == 0


# ---------------------------------------------------------------------------
# Images and text images
# ---------------------------------------------------------------------------

def test_png_round_trip_keeps_argb_pixels(scene):
    src = [(255, 0, 0, 255), (0, 255, 0, 128), (0, 0, 255, 0), (10, 20, 30, 255)]
    img = surfer.image(png_rgba(2, 2, src))
    assert (img.format, img.w, img.h, img.stride, img.tint) == (1, 2, 2, 64, 0)
    px = bytes(memoryview(img))
    assert px[0:4] == bytes([0, 0, 255, 255])  # B, G, R, A little-endian
    assert px[64 + 4:64 + 8] == bytes([30, 20, 10, 255])
    back = surfer.image(surfer.write_png(img))
    assert bytes(memoryview(back)) == px


def test_png_decoded_to_a8_keeps_the_alpha(scene):
    img = surfer.image(png_rgba(3, 1, [(1, 2, 3, 0), (4, 5, 6, 64), (7, 8, 9, 255)]), True)
    assert (img.format, img.w, img.stride, img.tint) == (2, 3, 64, 0xFFFF)
    assert bytes(memoryview(img))[:3] == bytes([0, 64, 255])
    again = surfer.image(surfer.write_png(img), True)
    assert bytes(memoryview(again))[:3] == bytes([0, 64, 255])


def test_rgb565_encodes_by_bit_replication(scene):
    img = surfer.image_new(1, 1)
    img.fill(0xF800)
    back = surfer.image(surfer.write_png(img))
    assert bytes(memoryview(back))[:4] == bytes([0, 0, 255, 255])


def test_text_image_is_sized_to_the_text(scene):
    one = surfer.text_image('Hi', 0xFFFF)
    assert (one.format, one.h) == (1, 17)  # ui12: one line of 17 pixels
    assert one.w > 4
    wrapped = surfer.text_image('Hi there, one two three', 0xFFFF, 'ui12', 40)
    assert wrapped.h > one.h and wrapped.w <= 40
    big = surfer.text_image('Hi', 0xF800, surfer.FONT_UI28)
    assert big.h == 38
    px = bytes(memoryview(big))
    assert any(px[i:i + 4] == bytes([0, 0, 248, 255]) for i in range(0, len(px), 4))  # red widened by shifting
    assert surfer.text_image('Hi', 0xFFFF, surfer.font('ui12')).w == one.w


# ---------------------------------------------------------------------------
# Fonts and emoji
# ---------------------------------------------------------------------------

def test_font_lists(scene):
    names = surfer.fonts()
    assert len(names) == 45 and names[0] == 'ui12' and 'emoji12' not in names
    mono = surfer.fonts(True)
    assert 'mono16' in mono and 'ui12' not in mono and set(mono) < set(names)


def test_built_in_font_metrics(scene):
    f = surfer.font('mono16')
    assert (f.cell_w, f.cell_h) == (10, 19)
    assert len(f.codepoints()) == 287
    assert f.codepoints()[:3] == [32, 33, 34]
    f.destroy()
    with pytest.raises(AttributeError):
        f.cell_w
    assert f.codepoints() == []
    assert surfer.font('mono16').cell_w == 10  # built-in fonts are never freed


def test_font_from_a_blob(scene):
    f = surfer.font(sfn1([M_GLYPH, Q_GLYPH][::-1]))
    assert (f.cell_w, f.cell_h) == (5, 9)
    assert f.codepoints() == [ord('?'), ord('M')]
    scene.add(surfer.label('MM', 0, 0, 0xFFFF, f))
    tick()
    assert pixel(0, 2) == (255, 255, 255)
    f.destroy()
    f.destroy()
    with pytest.raises(AttributeError):
        f.cell_h


def test_font_destroyed_while_a_label_shows_it_outlives_the_label(scene):
    f = surfer.font(sfn1([M_GLYPH]))
    label = surfer.label('M', 0, 0, 0xFFFF, f)
    scene.add(label)
    f.destroy()
    label.set_text('MM')
    tick()  # the label still draws with the font it was made with
    assert pixel(6, 2) == (255, 255, 255)
    with pytest.raises(ValueError, match='font destroyed'):
        surfer.label('M', 0, 0, 0xFFFF, f)
    label.destroy()
    tick()


def test_emoji(scene):
    names = surfer.emoji()
    assert len(names) == 403 and names[0] == 'airplane' and names[-1] == 'zzz'
    assert surfer.emoji('zzz') == '\U0001F4A4'
    assert surfer.emoji('airplane') == '\u2708'
    assert surfer.emoji('nope') is None
    assert surfer.emoji('zzz\0') is None


def test_widget_font_remembers_names_only(scene):
    assert surfer.widget_font() == 'ui12'
    assert surfer.widget_font('mono16') == 'mono16'
    assert surfer.widget_font() == 'mono16'
    assert surfer.widget_font(0) is None
    assert surfer.widget_font() is None
    f = surfer.font(sfn1([M_GLYPH]))
    assert surfer.widget_font(f) is None
    f.destroy()  # held as the widget font: freed only once it no longer is
    assert surfer.widget_font('ui16') == 'ui16'
    surfer.init(W, H)
    assert surfer.widget_font() == 'ui12'
