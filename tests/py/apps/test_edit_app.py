"""The editor app, headless: tool bar, keys, touches, the closing dialog,
the picker, reload and the working folder."""
import os

import pytest

import surfer
import taskbar
import ui
from uiharness import fw, press, step  # noqa: F401 (fw is a fixture)

import edit  # noqa: E402
import vorpa_pye  # noqa: E402

SHOTS = os.path.join(os.path.dirname(__file__), '..', '..', '..', 'build', 'edit-shots')


@pytest.fixture(autouse=True)
def fresh():
    vorpa_pye.Editor.yank_buffer = []
    vorpa_pye.Editor.find_pattern = ''
    del edit._windows[:]
    yield


def typed(fw, text):
    for c in text:
        press(ui.KEY_TEXT, c)
    step(fw)


def open_app(fw, *names):
    screen = edit.edit(*names)
    step(fw)
    app = edit._windows[-1]
    assert app.ui is screen
    return app


def tap(x, y):
    surfer._touch(x, y, surfer.TOUCH_DOWN)
    surfer._touch(x, y, surfer.TOUCH_UP)


def tap_button(fw, label):
    b = find_button(label)
    tap(b[0], b[1])
    step(fw)


def find_button(label):
    """The screen centre of the button whose label reads label."""
    app = next(a for a in edit._windows if a.ui is ui.current())
    b = app.buttons[label]
    return (b.node.x_pos + b.w // 2, b.node.y_pos + b.h // 2)


def dialog_button(app, label):
    panel_x = (ui.W - edit.DIALOG_W) // 2
    panel_y = (ui.APP_H - edit.DIALOG_H) // 2
    names = ['Cancel', 'Quit', 'Save and Quit']
    if label in edit.OFFER_BUTTONS:
        names = list(edit.OFFER_BUTTONS)
    x0 = (edit.DIALOG_W - 3 * edit.DIALOG_BTN_W - 2 * edit.DIALOG_GAP) // 2
    i = names.index(label)
    x = panel_x + x0 + i * (edit.DIALOG_BTN_W + edit.DIALOG_GAP) + edit.DIALOG_BTN_W // 2
    y = panel_y + edit.DIALOG_H - 22 - edit.DIALOG_BTN_H // 2
    return x, y


def rows(app):
    return [r.rstrip() for r in app.term.text()]


def test_is_text():
    assert [edit.is_text(n) for n in ('a.py', 'b.tar.md', 'c.PY', 'noext', 'x.pyc', '.py')] == \
        [True, True, True, False, False, True]


def test_launcher_entry_and_module_lists():
    assert 'editor' in ui.frozen_apps() and 'edit' not in ui.frozen_apps()
    assert {'edit', 'vorpa_pye', 'pye_syntax'} <= ui._NOT_MODULES


def test_typing_and_key_buttons_save(fw):
    (fw.home / 'notes.txt').write_text('one\n')
    app = open_app(fw, 'notes.txt')
    assert rows(app)[0] == 'one' and app.ui.subtitle == 'notes.txt'
    typed(fw, 'new ')
    tap_button(fw, 'Save ^S')
    assert (fw.home / 'notes.txt').read_text() == 'new one\n'
    tap_button(fw, 'Find ^F')
    assert rows(app)[-1].startswith('Find:')
    typed(fw, 'one\r')
    assert app.io.editor.col == 4


def test_ctrl_c_copies_and_ctrl_q_in_a_prompt(fw):
    app = open_app(fw)
    assert app.ui.wants_interrupt and app.ui.subtitle == '(new)'
    typed(fw, 'abc')
    press(ui.KEY_TEXT, '\x03')      # what the window's Ctrl-C gives the front app
    step(fw)
    assert vorpa_pye.Editor.yank_buffer == ['abc', '']
    typed(fw, '\x06')
    assert app.prompting()
    typed(fw, '\x11')               # leaves the prompt, not the app
    assert app.ui.running and not app.prompting()
    typed(fw, '\x06')
    press(ui.KEY_ESC)               # so does Escape
    step(fw)
    assert app.ui.running and not app.prompting()
    typed(fw, '\x11')
    assert app.ui.running and app.dialog is not None   # unsaved: the dialog asks


def test_dialog_cancel_and_quit(fw):
    app = open_app(fw)
    typed(fw, 'text')
    app.ui.quit()
    assert app.ui.running and app.dialog is not None
    tap(*dialog_button(app, 'Cancel'))
    step(fw)
    assert app.dialog is None and app.io.editor.content == ['text']
    app.ui.quit()
    tap(*dialog_button(app, 'Quit'))
    step(fw)
    assert not app.ui.running


def test_save_and_quit_with_a_name(fw):
    (fw.home / 'a.py').write_text('x = 1\n')
    app = open_app(fw, 'a.py')
    typed(fw, '#')
    app.ui.quit()
    tap(*dialog_button(app, 'Save and Quit'))
    step(fw)
    assert not app.ui.running and (fw.home / 'a.py').read_text() == '#x = 1\n'


def test_save_and_quit_without_a_name_waits_for_the_prompt(fw):
    app = open_app(fw)
    typed(fw, 'hello')
    app.ui.quit()
    tap(*dialog_button(app, 'Save and Quit'))
    step(fw, n=3)
    assert app.ui.running and rows(app)[-1].startswith('Save File:')
    typed(fw, 'out.txt\r')
    step(fw)
    assert not app.ui.running and (fw.home / 'out.txt').read_text() == 'hello\n'


def test_every_buffer_counts_when_closing(fw):
    (fw.home / 'a.txt').write_text('a\n')
    (fw.home / 'b.txt').write_text('b\n')
    app = open_app(fw, 'a.txt', 'b.txt')
    typed(fw, 'changed\x17')          # change a, then show b
    assert app.io.editor.fname == 'b.txt'
    app.ui.quit()
    assert app.ui.running and app.dialog_title == 'Save a.txt before quitting?'
    tap(*dialog_button(app, 'Quit'))
    step(fw)
    assert not app.ui.running and (fw.home / 'a.txt').read_text() == 'a\n'


def kept_copy(fw, name, text):
    """What the system left when it ended with the file's changes unsaved."""
    path = edit.recovery_path(str(fw.home / name))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w') as f:
        f.write(text)
    return path


@pytest.mark.parametrize('answer,content,changed,copy_left', [
    ('Use Them', ['kept text', 'two'], True, False),
    ('Discard', ['on disk'], False, False),
    ('Later', ['on disk'], False, True),
], ids=['use-them', 'discard', 'later'])
def test_opening_a_file_with_a_kept_copy_offers_it(fw, answer, content, changed, copy_left):
    (fw.home / 'n.txt').write_text('on disk\n')
    path = kept_copy(fw, 'n.txt', 'kept text\ntwo\n')
    app = open_app(fw, 'n.txt')
    step(fw)
    assert app.offer is not None and app.dialog is None
    tap(*dialog_button(app, answer))
    step(fw)
    e = app.io.editor
    assert app.offer is None and e.content == content
    assert edit._changed(e) == changed
    assert os.path.exists(path) == copy_left
    assert (fw.home / 'n.txt').read_text() == 'on disk\n'   # only a save writes the file
    if changed:
        app.ui.quit()
        assert app.ui.running and app.dialog is not None   # and closing asks about them


def test_a_kept_copy_is_offered_only_for_its_own_file(fw):
    (fw.home / 'sub').mkdir()
    (fw.home / 'sub' / 'n.txt').write_text('other\n')
    (fw.home / 'n.txt').write_text('on disk\n')
    kept_copy(fw, 'n.txt', 'kept\n')
    app = open_app(fw, 'sub/n.txt')
    step(fw, n=2)
    assert app.offer is None


def test_ending_with_no_one_to_ask_keeps_every_unsaved_buffer(fw, capsys):
    (fw.home / 'a.txt').write_text('a\n')
    (fw.home / 'b.txt').write_text('b\n')
    app = open_app(fw, 'a.txt', 'b.txt')
    typed(fw, 'changed \x17')         # change a, then show b
    other = open_app(fw)
    typed(fw, 'brand new')
    ui.quit_all()
    assert not app.ui.running and not other.ui.running
    assert (fw.home / 'a.txt').read_text() == 'a\n'
    kept = edit.recovery_path(str(fw.home / 'a.txt'))
    assert open(kept).read() == 'changed a\n'
    assert sorted(os.listdir(os.path.dirname(kept))) == sorted([os.path.basename(kept), 'new-1.txt'])
    assert open(os.path.join(os.path.dirname(kept), 'new-1.txt')).read() == 'brand new\n'
    out = capsys.readouterr().out
    assert edit.KEPT_NOTE % (fw.home / 'a.txt', kept) in out
    assert str(fw.home / 'b.txt') not in out   # unchanged buffers leave nothing behind
    again = open_app(fw, 'a.txt')
    step(fw)
    assert again.offer is not None


def test_two_windows_on_one_file_each_keep_their_own_copy(fw, capsys):
    (fw.home / 'n.txt').write_text('n\n')
    first = open_app(fw, 'n.txt')
    typed(fw, 'one ')
    second = open_app(fw, 'n.txt')
    typed(fw, 'two ')
    ui.quit_all()
    kept = edit.recovery_files(str(fw.home / 'n.txt'))
    assert sorted(open(k).read() for k in kept) == ['one n\n', 'two n\n']
    out = capsys.readouterr().out
    assert all(edit.KEPT_NOTE % (fw.home / 'n.txt', k) in out for k in kept)
    # every copy is offered in turn; Later keeps them all, and the next end adds one beside them
    app = open_app(fw, 'n.txt')
    step(fw)
    assert app.offer is not None and app.offer[3:] == (1, 2)
    tap(*dialog_button(app, 'Later'))
    step(fw)
    typed(fw, 'three ')
    ui.quit_all()
    again = edit.recovery_files(str(fw.home / 'n.txt'))
    assert again[:2] == kept and [open(k).read() for k in again][2] == 'three n\n'
    texts = [open(k).read() for k in again]
    app = open_app(fw, 'n.txt')
    step(fw)
    tap(*dialog_button(app, 'Discard'))       # the next copy is offered at once
    step(fw)
    assert app.offer is not None and app.offer[3:] == (2, 3)
    tap(*dialog_button(app, 'Use Them'))
    step(fw)
    assert app.io.editor.content == [texts[1].rstrip('\n')]
    assert edit.recovery_files(str(fw.home / 'n.txt')) == [again[2]]


@pytest.mark.parametrize('answer,on_disk,buffer,asks_again', [
    ('o\r', 'new n\n', ['new n'], False),
    ('r\r', 'n\nappended\n', ['n', 'appended'], False),
    ('\r', 'n\nappended\n', ['new n'], True),
], ids=['overwrite', 'reload', 'cancel'])
def test_saving_over_a_file_changed_on_disk_asks(fw, answer, on_disk, buffer, asks_again):
    (fw.home / 'n.txt').write_text('n\n')
    app = open_app(fw, 'n.txt')
    typed(fw, 'new ')
    with open(fw.home / 'n.txt', 'a') as f:      # another program writes meanwhile
        f.write('appended\n')
    os.utime(fw.home / 'n.txt', ns=(1, 1))
    typed(fw, '\x13')
    assert 'changed on disk' in rows(app)[-1]
    typed(fw, answer)
    assert (fw.home / 'n.txt').read_text() == on_disk
    assert app.io.editor.content == buffer
    typed(fw, '\x13')                 # asked again only while what is on disk is not known here
    assert ('changed on disk' in rows(app)[-1]) == asks_again


def test_save_as_of_a_file_changed_on_disk(fw):
    (fw.home / 'n.txt').write_text('n\n')
    app = open_app(fw, 'n.txt')
    typed(fw, 'new ')
    (fw.home / 'n.txt').write_text('theirs\n')
    os.utime(fw.home / 'n.txt', ns=(1, 1))
    typed(fw, '\x13s\r')
    assert rows(app)[-1].startswith('Save File:')
    typed(fw, '\x7f' * 5 + 'm.txt\r')
    assert (fw.home / 'm.txt').read_text() == 'new n\n'
    assert (fw.home / 'n.txt').read_text() == 'theirs\n'


def test_picker_during_a_prompt_opens_a_new_window(fw):
    (fw.home / 'p.py').write_text('picked\n')
    app = open_app(fw)
    tap_button(fw, 'Files')
    assert ui.pick_open()
    ui.dismiss_pick()
    typed(fw, '\x06')
    app.picked(str(fw.home / 'p.py'))
    step(fw)
    assert len(edit._windows) == 2 and edit._windows[1].io.editor.content == ['picked']
    ui.current().quit()
    step(fw)
    typed(fw, '\x11')                 # back in the first: leave the prompt
    app.picked(str(fw.home / 'p.py'))  # an empty buffer takes the file itself
    step(fw)
    assert len(edit._windows) == 1 and rows(app)[0] == 'picked'


def test_reload_two_windows(fw):
    p = fw.home / 'r.txt'
    p.write_text('old\n')
    a = open_app(fw, 'r.txt')
    b = open_app(fw, str(p))
    typed(fw, 'edit ')               # b is in front
    p.write_text('new\n')
    out = edit.reload(str(p))
    assert sorted(s for _, s in out) == ['reloaded', 'unsaved']
    assert a.io.editor.content == ['new'] and b.io.editor.content == ['edit old']
    a.ui.present()
    step(fw, n=2)
    assert rows(a)[0] == 'new'
    os.link(str(p), str(fw.home / 'hard.txt'))    # the same file by another name
    p.write_text('newer\n')
    assert [s for _, s in edit.reload(str(fw.home / 'hard.txt'))] == ['reloaded', 'unsaved']
    assert a.io.editor.content == ['newer']


def test_drag_scrolls_and_tap_places_the_cursor(fw):
    (fw.home / 'long.txt').write_text(''.join('line %d\n' % i for i in range(200)))
    app = open_app(fw, 'long.txt')
    e = app.io.editor
    ch = app.cell_h
    surfer._touch(100, 300, surfer.TOUCH_DOWN)
    surfer._touch(100, 300 - 5 * ch, surfer.TOUCH_MOVE)
    step(fw)
    assert e.top_line == 5 and rows(app)[0] == 'line 5'
    surfer._touch(100, 300 - 10 * ch, surfer.TOUCH_MOVE)
    surfer._touch(3 * app.cell_w + 1, edit.TOOL_H + 2 * ch + 1, surfer.TOUCH_UP)
    step(fw)
    assert e.top_line == 10 and (e.cur_line, e.col) == (12, 3)
    assert app.term.row == 2 and app.term.col == 3
    typed(fw, 'X')                    # a key unpins the view
    assert e.content[12] == 'linXe 12' and not e.pin_top


def test_working_folder_kept(fw, tmp_path):
    sub = fw.home / 'sub'
    sub.mkdir()
    (sub / 'f.txt').write_text('f\n')
    here = os.getcwd()
    app = open_app(fw, str(sub))
    assert os.getcwd() == here and rows(app)[0] == "Directory '%s'" % sub
    typed(fw, '\x1b[B\x1b[B\x0f\r')   # open f.txt from the listing
    assert app.io.editor.content == ['f'] and os.getcwd() == here
    typed(fw, 'g\x13')
    assert (sub / 'f.txt').read_text() == 'gf\n' and not (fw.home / 'f.txt').exists()


def test_screenshot(fw):
    (fw.home / 'demo.py').write_text(
        'import surfer\n\n\ndef bounce(x, speed=2.5):\n    """Moves the ball."""\n'
        '    if x > 100:  # the wall\n        return -speed\n    return speed * 1.5\n')
    app = open_app(fw, 'demo.py')
    typed(fw, '\x1b[B\x1b[B\x1b[B\x0c\x1b[1;2B')
    step(fw, n=2)
    surfer.tick()
    os.makedirs(SHOTS, exist_ok=True)
    img = surfer.fb_image(0, 0, ui.W, ui.APP_H)
    try:
        data = surfer.write_png(img)
    finally:
        img.destroy()
    with open(os.path.join(SHOTS, 'edit.png'), 'wb') as f:
        f.write(data)
    assert rows(app)[3].startswith('def bounce(x, speed=2.5):')
    assert 'demo.py Row: 5/8' in rows(app)[-1]


def test_subtitle_set_only_when_it_changes(fw, monkeypatch):
    (fw.home / 'a.txt').write_text('a\n')
    app = open_app(fw, 'a.txt', '')
    calls = []
    real = app.ui.retitle
    monkeypatch.setattr(app.ui, 'retitle', lambda t: calls.append(t) or real(t))
    step(fw, n=5)
    typed(fw, 'x\x17')
    step(fw, n=5)
    assert calls == ['(new)'] and app.ui.subtitle == '(new)'


def test_launcher_app_and_missing_core(fw, monkeypatch):
    ui.start('editor')
    step(fw)
    assert len(edit._windows) == 1 and ui.current() is edit._windows[0].ui
    monkeypatch.setitem(__import__('sys').modules, 'vorpa_pye', None)
    with pytest.raises(ImportError, match='vorpa-pye is not in this build'):
        edit.edit()


def test_a_file_whose_name_is_not_utf8(fw, capsys):
    raw = b'odd\xff.txt'
    with open(raw, 'wb') as f:
        f.write(b'hello\n')
    app = open_app(fw, os.fsdecode(raw))
    typed(fw, 'abc')
    assert app.ui.subtitle == 'odd\ufffd.txt'
    assert 'editor' in [rec[0] for rec in taskbar.layout()]     # the bar still stands
    assert rows(app)[-1].startswith('*odd\ufffd.txt')
    typed(fw, '\x11')
    assert app.ui.running and app.dialog_title == 'Save odd\ufffd.txt before quitting?'
    tap(*dialog_button(app, 'Save and Quit'))
    step(fw)
    assert not app.ui.running
    assert os.listdir(b'.') == [raw]           # saved under its own bytes, nothing beside it
    with open(raw, 'rb') as f:
        assert f.read() == b'abchello\n'
    assert 'taskbar' not in capsys.readouterr().out


@pytest.mark.parametrize('cell, col, drawn_at', [
    (2, 1, 1),   # the emoji's second half is the emoji
    (3, 2, 3),   # the character after it
    (9, 3, 4),   # past the end
], ids=['second-half', 'after', 'past-the-end'])
def test_a_tap_after_a_wide_character_puts_the_cursor_where_it_is_seen(fw, cell, col, drawn_at):
    (fw.home / 'wide.txt').write_text('a🎵b\n')
    app = open_app(fw, 'wide.txt')
    e = app.io.editor
    assert app.term.cells('🎵') == 2
    y = edit.TOOL_H + app.cell_h // 2
    tap(cell * app.cell_w + 1, y)
    step(fw)
    assert (e.cur_line, e.col) == (0, col)
    assert (app.term.row, app.term.col) == (0, drawn_at)
    typed(fw, 'X')
    assert e.content[0] == 'a🎵b'[:col] + 'X' + 'a🎵b'[col:]
    assert app.term.col == drawn_at + 1
