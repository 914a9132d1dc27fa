"""Widgets from Python: the constructors and their fixed error texts, the
attributes of every kind, callback arguments, the Node of a widget and the
gone state, widgets where nodes are taken, callbacks that raise or destroy,
a new scene under live widgets, and the console's scroll bar."""
import pytest
import surfer

from surfer_scene import scene, sfn1, tick  # noqa: F401 (fixture)

DOWN, MOVE, UP = surfer.TOUCH_DOWN, surfer.TOUCH_MOVE, surfer.TOUCH_UP


def tap(x, y):
    surfer._touch(x, y, DOWN)
    surfer._touch(x, y, UP)


def on_screen(w, x=0, y=0):
    """Puts the widget on the screen at (x, y)."""
    w.x_pos, w.y_pos = x, y
    surfer.screen().add(w)
    return w


MAKERS = {
    'slider': lambda: surfer.slider(0, 0),
    'knob': lambda: surfer.knob(0, 0),
    'checkbox': lambda: surfer.checkbox(0, 0),
    'dropdown': lambda: surfer.dropdown(0, 0, 100, ['a', 'b']),
    'button': lambda: surfer.button(0, 0, 60, 24, 'Go'),
    'scrollbar': lambda: surfer.scrollbar(0, 0, 100),
    'led': lambda: surfer.led(0, 0),
    'selector': lambda: surfer.selector(0, 0, 4),
    'colorpicker': lambda: surfer.colorpicker(0, 0, 48),
    'tabs': lambda: surfer.tabs(0, 0, 120, 80, ['a', 'b']),
    'radio': lambda: surfer.radio(0, 0, ['a', 'b']),
}

# What value reads as on a new widget and once it is gone.
FRESH = {'slider': 0.0, 'knob': 0.0, 'checkbox': False, 'dropdown': 0, 'button': None, 'scrollbar': 0,
         'led': 0.0, 'selector': 0, 'colorpicker': 0xF800, 'tabs': 0, 'radio': 0}
GONE = {'slider': 0.0, 'knob': 0.0, 'checkbox': False, 'dropdown': 0, 'button': None, 'scrollbar': 0,
        'led': 0.0, 'selector': 0, 'colorpicker': 0, 'tabs': 0, 'radio': 0}


ERRORS = [
    ('slider-too-small', lambda: surfer.slider(0, 0, 10, 10), RuntimeError, 'slider create failed'),
    ('selector-no-positions', lambda: surfer.selector(0, 0, 0), RuntimeError, 'selector create failed'),
    ('scrollbar-no-length', lambda: surfer.scrollbar(0, 0, 0), RuntimeError, 'scrollbar create failed'),
    ('colorpicker-small', lambda: surfer.colorpicker(0, 0, 15), RuntimeError, 'colorpicker create failed'),
    ('tabs-narrow', lambda: surfer.tabs(0, 0, 2, 80, ['a', 'b', 'c']), RuntimeError, 'tabs create failed'),
    ('tabs-tall-strip', lambda: surfer.tabs(0, 0, 90, 36, ['a']), RuntimeError, 'tabs create failed'),
    ('no-items', lambda: surfer.dropdown(0, 0, 90, []), ValueError, 'no items'),
    ('no-tabs', lambda: surfer.tabs(0, 0, 90, 80, ()), ValueError, 'no tabs'),
    ('no-options', lambda: surfer.radio(0, 0, []), ValueError, 'no options'),
    ('items-str', lambda: surfer.dropdown(0, 0, 90, 'ab'), TypeError, 'expected a tuple or list of str'),
    ('items-int', lambda: surfer.dropdown(0, 0, 90, ['a', 1]), TypeError, 'expected a tuple or list of str'),
    ('tabs-gen', lambda: surfer.tabs(0, 0, 90, 80, iter(['a'])), TypeError, 'expected a tuple or list of str'),
    ('options-bytes', lambda: surfer.radio(0, 0, [b'a']), TypeError, 'expected a tuple or list of str'),
    ('page-slider', lambda: surfer.slider(0, 0).page(0), TypeError, 'not a tabs widget'),
    ('page-beyond', lambda: surfer.tabs(0, 0, 90, 80, ['a', 'b']).page(2), ValueError, 'no such tab'),
    ('page-negative', lambda: surfer.tabs(0, 0, 90, 80, ['a']).page(-1), ValueError, 'no such tab'),
    ('set-label-knob', lambda: surfer.knob(0, 0).set_label(0, 'x'), TypeError, 'not a tabs widget'),
    ('set-face-led', lambda: surfer.led(0, 0).set_face(0, 1), TypeError, 'not a tabs widget'),
    ('set-dim-button', lambda: surfer.button(0, 0, 40, 20).set_dim(0, 1), TypeError, 'not a tabs widget'),
    ('set-range-slider', lambda: surfer.slider(0, 0).set_range(10, 2), TypeError, 'not a scrollbar'),
]


@pytest.mark.parametrize('call,kind,text', [r[1:] for r in ERRORS], ids=[r[0] for r in ERRORS])
def test_fixed_error_text(scene, call, kind, text):
    with pytest.raises(kind) as e:
        call()
    assert str(e.value) == text


def test_every_create_fails_before_init(vorpa):
    calls = [f'surfer.{name}(0, 0, 100, 40, ["a"])' if name == 'tabs' else
             f'surfer.{name}(0, 0, 100, ["a"])' if name == 'dropdown' else
             f'surfer.{name}(0, 0, ["a"])' if name == 'radio' else
             f'surfer.{name}(0, 0, 60, 24)' if name == 'button' else
             f'surfer.{name}(0, 0, 48)' if name in ('colorpicker', 'scrollbar', 'selector') else
             f'surfer.{name}(0, 0)' for name in MAKERS]
    script = 'import surfer\nfor c in %r:\n  try:\n    eval(c)\n  except RuntimeError as e:\n    print(e)' % calls
    r = vorpa('-c', script)
    assert r.stdout.split('\n')[:-1] == [f'{name} create failed' for name in MAKERS], r.stderr


def test_aliases_are_the_constructors(scene):
    for alias, name in [('Button', 'button'), ('Checkbox', 'checkbox'), ('Dropdown', 'dropdown'),
                        ('Knob', 'knob'), ('Led', 'led'), ('Selector', 'selector'), ('Slider', 'slider'),
                        ('ColorPicker', 'colorpicker')]:
        assert getattr(surfer, alias).__doc__.split('(')[0] == alias
    assert type(surfer.Knob(0, 0)).__name__ == 'Widget'
    with pytest.raises(TypeError):
        type(surfer.Knob(0, 0))()


@pytest.mark.parametrize('name', MAKERS)
def test_every_kind_reads_and_goes(scene, name):
    w = MAKERS[name]()
    assert w.value == FRESH[name] and type(w.value) is type(FRESH[name])
    assert w.callback is None
    node = w.node
    assert node is w.node
    w.x_pos, w.y_pos = 7, 9
    assert (w.x_pos, w.y_pos) == (7, 9) == (node.x_pos, node.y_pos)
    w.hidden = True
    node.destroy()
    tick()
    assert w.node is None
    assert w.value == GONE[name] and type(w.value) is type(GONE[name])
    assert (w.x_pos, w.y_pos, w.w, w.h) == (0, 0, 0, 0)
    w.value = 1  # writes do nothing once gone
    w.hidden = False
    w.detach()


@pytest.mark.parametrize('make,size', [
    (lambda: surfer.knob(0, 0), (64, 64)),
    (lambda: surfer.knob(0, 0, 51), (40, 40)),
    (lambda: surfer.knob(0, 0, 52), (64, 64)),
    (lambda: surfer.slider(0, 0), (48, 330)),
    (lambda: surfer.slider(0, 0, 20, 330), (20, 330)),  # the small style
    (lambda: surfer.slider(0, 0, 48, 30), (48, 30)),    # the large thumb does not fit: small
    (lambda: surfer.slider(0, 0, 100, 20), (100, 20)),
    (lambda: surfer.button(0, 0, 70, 30), (70, 30)),
    (lambda: surfer.checkbox(0, 0), (28, 28)),
    (lambda: surfer.led(0, 0), (16, 16)),
    (lambda: surfer.selector(0, 0, 3), (56, 56)),
    (lambda: surfer.scrollbar(0, 0, 90), (6, 90)),
    (lambda: surfer.scrollbar(0, 0, 90, False), (90, 6)),
    (lambda: surfer.dropdown(0, 0, 90, ['a']), (90, 23)),
    (lambda: surfer.tabs(0, 0, 90, 80, ['a']), (90, 80)),
    (lambda: surfer.colorpicker(0, 0, 48), (62, 48)),
], ids=['knob', 'knob-51', 'knob-52', 'slider', 'slider-thin', 'slider-short', 'slider-flat', 'button',
        'checkbox', 'led', 'selector', 'scrollbar', 'scrollbar-flat', 'dropdown', 'tabs', 'colorpicker'])
def test_sizes(scene, make, size):
    w = make()
    assert (w.w, w.h) == size


def test_values_write_through_the_setters(scene):
    s = surfer.slider(0, 0)
    s.value = 0.25
    assert s.value == 0.25
    s.value = 7.0
    assert s.value == 1.0
    k = surfer.knob(0, 0)
    k.value = -3
    assert k.value == 0.0
    c = surfer.checkbox(0, 0)
    c.value = 'yes'
    assert c.value is True
    b = surfer.button(0, 0, 40, 20)
    b.value = 5
    assert b.value is None
    led = surfer.led(0, 0)
    for written, level in [(True, 1.0), (0.5, 0.5), (False, 0.0), (1, 1.0), (0, 0.0), (3.0, 1.0)]:
        led.value = written
        assert led.value == level, written
    p = surfer.colorpicker(0, 0, 48)
    p.value = 0x07E0
    assert p.value == 0x07E0
    sel = surfer.selector(0, 0, 4)
    sel.value = 9
    assert sel.value == 3
    bar = surfer.scrollbar(0, 0, 100)
    bar.set_range(100, 10)
    bar.value = 50
    assert bar.value == 50
    bar.set_range(100, 10, 95)
    assert bar.value == 90


def test_colors_and_missing_attributes(scene):
    s = surfer.slider(0, 0)
    with pytest.raises(AttributeError):
        s.color  # the built-in default
    s.color = 0x1234
    assert s.color == 0x1234
    k = surfer.knob(0, 0)
    k.color = 0xF800
    assert k.color == 0xF800
    for w in (surfer.led(0, 0), surfer.selector(0, 0, 2), surfer.tabs(0, 0, 90, 80, ['a'])):
        w.color = 0x07E0  # writable
        with pytest.raises(AttributeError):
            w.color
    cb = surfer.checkbox(0, 0)
    for attr in ('color', 'label', 'on_tap', 'hidden', 'nothing'):
        with pytest.raises(AttributeError):
            getattr(cb, attr)
    for attr, value in (('color', 1), ('label', 'x'), ('on_tap', None), ('nothing', 1), ('node', None),
                        ('w', 3)):
        with pytest.raises(AttributeError):
            setattr(cb, attr, value)
    b = surfer.button(0, 0, 60, 24)
    b.label = 'Stop'
    with pytest.raises(TypeError):
        b.label = 3


def test_callback_argument_types(scene):
    got = []
    record = got.append
    widgets = [
        on_screen(surfer.checkbox(0, 0), 0, 0),
        on_screen(surfer.button(0, 0, 40, 20), 40, 0),
        on_screen(surfer.slider(0, 0, 100, 20), 0, 40),
        on_screen(surfer.selector(0, 0, 3), 100, 60),
    ]
    for w in widgets:
        w.callback = record
    tap(10, 10)
    tap(50, 10)
    tap(99, 50)
    tap(120, 80)
    assert got == [True, True, 1.0, 1]
    assert [type(v) for v in got] == [bool, bool, float, int]
    widgets[0].callback = None  # silences it at once
    tap(10, 10)
    assert len(got) == 4


def test_knob_tap_and_drag(scene):
    k = on_screen(surfer.knob(0, 0), 10, 10)
    values, taps = [], []
    k.callback = values.append
    k.on_tap = taps.append
    tap(40, 26)
    assert taps == [0.25]
    surfer._touch(40, 70, DOWN)
    surfer._touch(40, -30, MOVE)  # 100 pixels up
    surfer._touch(40, -30, UP)
    assert values == [0.5] and k.value == 0.5
    assert taps == [0.25]


def test_dropdown_list_from_python(scene):
    d = on_screen(surfer.dropdown(0, 0, 100, ('one', 'two', 'three')), 10, 10)
    got = []
    d.callback = got.append
    tap(20, 20)  # opens the list below the box
    tap(20, 10 + 23 + 2 + 6 + 23 * 2 + 10)
    assert got == [2] and d.value == 2


def test_widgets_stand_for_their_root(scene):
    g = surfer.group(5, 5)
    scene.add(g)
    b = surfer.slider(0, 0, 30, 20)
    g.add(b)
    spr = surfer.sprite(surfer.image_new(4, 4), 10, 10)
    g.add(spr)
    assert spr.hits(b) is True
    far = surfer.led(100, 100)
    g.add(far)
    assert spr.hits(far) is False
    b.node.destroy()
    tick()
    assert spr.hits(b) is False
    with pytest.raises(TypeError) as e:
        g.add(3)
    assert str(e.value) == 'expected a surfer node or widget'


def test_callback_exception_leaves_through_touch(scene):
    b = on_screen(surfer.button(0, 0, 40, 20))
    b.callback = lambda v: 1 / 0
    surfer._touch(5, 5, DOWN)
    with pytest.raises(ZeroDivisionError):
        surfer._touch(5, 5, UP)
    tick()  # nothing is left held


def test_callbacks_that_destroy_their_widget(scene):
    t = on_screen(surfer.tabs(0, 0, 120, 80, ['a', 'b']))
    t.callback = lambda i: t.node.destroy()
    tap(90, 10)
    assert t.node is None
    d = on_screen(surfer.dropdown(0, 0, 100, ['x', 'y']))
    d.callback = lambda i: d.node.destroy()
    tap(10, 10)
    tap(10, 23 + 2 + 6 + 23 + 10)  # the second row
    assert d.node is None
    tick()


def test_new_scene_under_live_widgets(scene):
    kept = {name: on_screen(make()) for name, make in MAKERS.items()}
    d = kept['dropdown']
    tap(10, 10)  # opens its list
    old_node = kept['button'].node
    surfer.init(160, 120)
    for name, w in kept.items():
        assert w.node is None, name
        assert w.value == GONE[name], name
    with pytest.raises(AttributeError):
        old_node.w  # destroyed with the old scene
    tick()
    tap(10, 10)
    assert d.value == 0


def test_widget_keeps_its_loaded_font(scene):
    font = surfer.font(sfn1([(ord('M'), 0, 0, 2, 2, 0, -2, 3)]))
    surfer.widget_font(font)
    b = on_screen(surfer.button(0, 0, 60, 24, 'MM'))
    surfer.widget_font('ui12')
    font.destroy()  # the button still uses it: freed when the button goes
    b.label = 'M'
    tick()
    b.node.destroy()
    tick()


def test_console_bar_scrolls_the_history(scene):
    from console import Console
    con = Console(scene, 16, 6)
    con.write(''.join(f'line {i}\n' for i in range(40)))
    con.set_bar(True)
    bar = con.bar
    history = con.grid.history()
    assert history > 0
    assert bar.value == history  # at the bottom
    assert con.grid.view() == 0
    x = bar.x_pos + 2
    # Drag the thumb from the bottom to the top.
    surfer._touch(x, bar.h - 4, DOWN)
    surfer._touch(x, 0, MOVE)
    surfer._touch(x, 0, UP)
    assert bar.value == 0
    assert con.grid.view() == history
    con.grid.view(3)
    con.sync_bar()
    assert bar.value == history - 3
    con.set_bar(False)
    assert con.bar is None
    tick()
    assert bar.node is None


RANGES = {'slider': (0.0, 1.0), 'knob': (0.0, 1.0), 'checkbox': (False, True), 'dropdown': (0, 1),
          'button': (True, True), 'scrollbar': (0, 10 ** 9), 'selector': (0, 3), 'colorpicker': (0, 0xFFFF),
          'tabs': (0, 1), 'radio': (0, 1)}


@pytest.mark.parametrize('seed', range(6))
def test_random_touches_and_destroying_callbacks(scene, seed):
    import random
    rnd = random.Random(seed)
    live = {}
    calls = []

    def make(name):
        w = MAKERS[name]()
        if name == 'scrollbar':
            w.set_range(10 ** 9 + 10, 10)
        on_screen(w, rnd.randrange(150), rnd.randrange(110))

        def changed(v, name=name, w=w):
            lo, hi = RANGES[name]
            assert type(v) is type(lo) and lo <= v <= hi, (name, v)
            calls.append(name)
            if rnd.random() < 0.2:
                w.node.destroy()
        w.callback = changed
        live[name] = w

    for name in RANGES:
        make(name)
    down = set()
    for step in range(600):
        finger = rnd.randrange(1 + rnd.randrange(3))
        x, y = rnd.randrange(-10, 170), rnd.randrange(-10, 130)
        kind = UP if finger in down and rnd.random() < 0.3 else MOVE if finger in down else DOWN
        (down.add if kind != UP else down.discard)(finger)
        surfer._touch(x, y, kind, finger)
        if step % 20 == 0:
            tick()
            for name, w in list(live.items()):
                if w.node is None:
                    make(name)
    for finger in down:
        surfer._touch(0, 0, UP, finger)
    tick()
    assert len(calls) > 20
