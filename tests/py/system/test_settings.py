"""prefs: the settings file and the secret settings in the credential store.

Each case runs the executable in a fresh storage folder; the credential store
is a real Secret Service on a private bus, or none at all.
"""
import os
import textwrap

import pytest

import prefs
import secret_service

NO_BUS = {'DBUS_SESSION_BUS_ADDRESS': 'unix:path=/nonexistent/bus'}

HEADER = ('# Vorpa 2 settings - plain Python, read at boot by prefs.py.\n'
          '# Edit it by hand or from the settings app; a broken file is\n'
          '# reported and ignored, so you cannot lock yourself out.\n'
          '\n')

DEFAULT_LINES = [
    "AUDIO_IN = None", "AUDIO_OUT = ''", "BOOT_SCREEN = True", "BOOT_SOUND = True",
    "BRIGHTNESS = 1.0", "BT_ENABLED = False", "CONSOLE_BG = None", "FONT_BIG = 'ui28'",
    "FONT_MID = 'ui16'", "FONT_MONO = 'mono16'", "FONT_SMALL = 'ui12'", "LAUNCHER_GROUPS = None",
    "MIDI_IN = ''", "MIDI_OUT = ''", "TASKBAR_BG = None", "TZ_OFFSET = 0", "USB_AUDIO_IN = True",
    "USB_AUDIO_OUT = True", "USB_CDC = True", "USB_MIDI = True", "USB_MSC = True",
    "VOLUME = 1.0", "WIFI_SSID = ''", "WORLD_NAME = ''",
]


@pytest.fixture(scope='module')
def store():
    s = secret_service.SecretService()
    yield s
    s.stop()


@pytest.fixture
def home(tmp_path):
    h = tmp_path / 'storage'
    h.mkdir()
    return h


@pytest.fixture
def run(vorpa, home, tmp_path):
    """Runs Python lines in the executable with the storage folder at `home`."""
    def go(code, env=NO_BUS):
        e = {'VORPA_HOME': str(home), 'HOME': str(tmp_path / 'user'),
             'XDG_CONFIG_HOME': str(tmp_path / 'config')}
        e.update(env)
        r = vorpa('-c', 'import prefs\n' + textwrap.dedent(code), env=e)
        assert r.returncode == 0, r.stderr
        return r.stdout
    return go


def settings(home):
    return (home / 'vorpa_settings.py').read_text()


def test_defaults_are_written_in_sorted_key_order(run, home):
    assert run('print(prefs.save())') == 'True\n'
    assert settings(home) == HEADER + ''.join(line + '\n' for line in DEFAULT_LINES)


def test_saved_values_read_back(run, home):
    run('''
        prefs.set('volume', 0.25); prefs.set('launcher_groups', {'Music': ['tb303']})
        prefs.set('console_bg', 0x1234); prefs.set('world_name', "it's me")
        prefs.save()''')
    out = run('print(prefs.load(), prefs.loaded(), prefs.get("volume"), prefs.get("launcher_groups"), '
              'prefs.get("console_bg"), prefs.get("world_name"))')
    assert out == "True True 0.25 {'Music': ['tb303']} 4660 it's me\n"


def test_a_line_written_by_hand_changes_only_its_key(run, home):
    (home / 'vorpa_settings.py').write_text('FONT_MID = "ui28"\nNOT_A_KEY = 5\n')
    out = run('print(prefs.load()); d = prefs.all(); print(d.pop("font_mid"), d == {k: v for k, v in '
              'prefs.DEFAULTS.items() if k != "font_mid"})')
    assert out == 'True\nui28 True\n'


@pytest.mark.parametrize('text,why', [
    (b'FONT_MID = "ui28"\nVOLUME = = 2\n', 'invalid syntax'),
    (b'import os\nos.mkdir("ran")\n', 'only NAME = value'),
    (b'VOLUME = __import__("os").mkdir("ran")\n', 'VOLUME is not a plain value'),
    (b'FONT_MID = "ui28"\nif True:\n    VOLUME = 0.5\n', 'only NAME = value'),
    (b'FONT_MID = "\xff"\n', 'utf-8'),
], ids=['syntax-error', 'statement-runs-nothing', 'call-runs-nothing', 'block', 'not-utf8'])
def test_broken_file_gives_defaults_and_runs_nothing(run, home, text, why):
    (home / 'vorpa_settings.py').write_bytes(text)
    out = run('print(prefs.load(), prefs.loaded(), prefs.all() == prefs.DEFAULTS)')
    first, rest = out.split('\n', 1)
    assert first.startswith('settings: %s is broken (' % (home / 'vorpa_settings.py'))
    assert first.endswith('); using defaults')
    assert why in first
    assert rest == 'False False True\n'
    assert not (home / 'ran').exists()


@pytest.mark.parametrize('text, code, kept', [
    (b'FONT_MID = "ui28"\nVOLUME = = 2\nCONSOLE_BG = 0x1234\n', 'prefs.set("brightness", 0.5)',
     {'FONT_MID': "'ui28'", 'CONSOLE_BG': '4660', 'BRIGHTNESS': '0.5', 'VOLUME': None}),
    # what the user sets wins over the line it read; a value of the wrong kind is not kept
    (b'FONT_MID = "ui28"\nBRIGHTNESS = "max"\nimport os\n', 'prefs.set("font_mid", "ui20")',
     {'FONT_MID': "'ui20'", 'BRIGHTNESS': None}),
    (b'\xff\nCONSOLE_BG = 0x1234\n', 'pass', {'CONSOLE_BG': '4660'}),
], ids=['syntax-error', 'set-wins', 'not-utf8'])
def test_saving_over_a_broken_file_keeps_its_readable_lines(run, home, text, code, kept):
    (home / 'vorpa_settings.py').write_bytes(text)
    out = run('prefs.load(); %s; print(prefs.save())' % code)
    p = home / 'vorpa_settings.py'
    assert out.endswith('settings: %s did not read; kept as %s.broken\nTrue\n' % (p, p))
    assert (home / 'vorpa_settings.py.broken').read_bytes() == text
    lines = dict(line.split(' = ', 1) for line in settings(home).splitlines() if ' = ' in line)
    for name, value in kept.items():
        default = repr(prefs.DEFAULTS[name.lower()])
        assert lines[name] == (default if value is None else value), name
    assert run('print(prefs.load())') == 'True\n'


def test_missing_file_gives_defaults(run):
    assert run('print(prefs.load(), prefs.all() == prefs.DEFAULTS)') == 'False True\n'


def test_interrupted_write_keeps_the_old_file(run, home):
    run('prefs.set("volume", 0.5); prefs.save()')
    before = settings(home)
    out = run('''
        import os
        def interrupted(fd):
            raise OSError(5, 'interrupted')
        os.fsync = interrupted
        prefs.set("volume", 0.75)
        print(prefs.save())''')
    assert out == 'settings: cannot write %s (interrupted)\nFalse\n' % (home / 'vorpa_settings.py')
    assert settings(home) == before
    assert os.listdir(home) == ['vorpa_settings.py']  # no temporary file left behind


def test_secrets_live_in_the_credential_store(run, home, store):
    out = run('''
        prefs.load()
        prefs.set("world_token", "tok-123"); prefs.set("wifi_password", "pass phrase")
        print(prefs.save())''', env=store.env)
    assert out == 'True\n'
    text = settings(home)
    assert 'tok-123' not in text and 'pass phrase' not in text
    assert 'WORLD_TOKEN' not in text and 'WIFI_PASSWORD' not in text
    assert len(text.splitlines()) == 4 + 24
    assert store.lookup('world_token') == 'tok-123'
    assert store.lookup('wifi_password') == 'pass phrase'
    out = run('print(prefs.load(), prefs.get("world_token"), prefs.get("wifi_password"))', env=store.env)
    assert out == 'True tok-123 pass phrase\n'
    # signing out forgets it in the store too
    run('prefs.load(); prefs.set("world_token", ""); prefs.save()', env=store.env)
    assert store.lookup('world_token') is None


def test_secret_in_an_older_file_moves_to_the_store(run, home, store):
    (home / 'vorpa_settings.py').write_text("WORLD_TOKEN = 'from-the-file'\nVOLUME = 0.5\n")
    out = run('print(prefs.load(), prefs.get("world_token")); prefs.save()', env=store.env)
    assert out == 'True from-the-file\n'
    assert 'from-the-file' not in settings(home)
    assert store.lookup('world_token') == 'from-the-file'


def test_without_a_store_a_secret_lasts_for_the_session_only(run, home):
    out = run('''
        prefs.load(); prefs.set("world_token", "tok-456")
        print(prefs.save(), prefs.get("world_token"))''')
    told, result = out.splitlines()
    assert told.startswith('keyring: world_token is kept for this session only and will not be remembered')
    assert result == 'True tok-456'
    assert 'tok-456' not in settings(home)
    assert not any('tok-456' in p.read_text(errors='replace') for p in home.rglob('*') if p.is_file())
    assert run('prefs.load(); print(repr(prefs.get("world_token")))') == "''\n"


def test_get_falls_back(run):
    out = run('prefs.set("extra", 1); print(prefs.get("extra"), prefs.get("volume"), '
              'prefs.get("nothing", 7), prefs.path().endswith("/vorpa_settings.py"), prefs.wifi_supported())')
    assert out == '1 1.0 7 True False\n'


@pytest.mark.parametrize('line,note', [
    ("CONSOLE_BG = 'red'", 'CONSOLE_BG must be None or a colour from 0 to 0xFFFF'),
    ('CONSOLE_BG = 1.5', 'CONSOLE_BG must be None or a colour from 0 to 0xFFFF'),
    ('CONSOLE_BG = 70000', 'CONSOLE_BG must be None or a colour from 0 to 0xFFFF'),
    ("VOLUME = 'loud'", 'VOLUME must be a number from 0.0 to 2.0'),
    ('TZ_OFFSET = 9999', 'TZ_OFFSET must be a whole number of minutes from -720 to 840'),
    ('BOOT_SOUND = None', 'BOOT_SOUND must be True or False'),
    ('FONT_MONO = 16', 'FONT_MONO must be a text'),
    ("LAUNCHER_GROUPS = {'Music': 'tb303'}", 'LAUNCHER_GROUPS must be None or a dict'),
], ids=['colour-text', 'colour-float', 'colour-too-big', 'volume-text', 'tz-out-of-range', 'flag',
        'font-number', 'groups-shape'])
def test_a_wrong_value_is_reported_and_replaced_by_its_default(run, home, line, note):
    text = line + '\nWORLD_NAME = "me"\n'
    (home / 'vorpa_settings.py').write_text(text)
    key = line.split()[0].lower()
    out = run('print(prefs.load(), prefs.get(%r) == prefs.DEFAULTS[%r], prefs.get("world_name"))'
              % (key, key))
    told, result = out.splitlines()
    assert told.startswith('settings: ' + note) and told.endswith('; using the default')
    assert result == 'True True me'
    assert (home / 'vorpa_settings.py').read_text() == text   # the file is left as it is


def test_a_file_with_a_byte_order_mark_reads(run, home):
    (home / 'vorpa_settings.py').write_bytes(b'\xef\xbb\xbfVOLUME = 0.5\n')
    assert run('print(prefs.load(), prefs.get("volume"))') == 'True 0.5\n'


def test_a_script_reads_the_file_at_first_use_and_saves_what_it_read(run, home):
    (home / 'vorpa_settings.py').write_text('VOLUME = 0.5\nFONT_MID = "ui28"\n')
    assert run('print(prefs.get("volume"))') == '0.5\n'
    run('prefs.set("world_name", "me"); prefs.save()')
    text = settings(home)
    assert 'VOLUME = 0.5\n' in text and "FONT_MID = 'ui28'\n" in text and "WORLD_NAME = 'me'\n" in text


def test_a_libsecret_that_does_not_load_is_no_store(vorpa, tmp_path):
    # libsecret opens at the first call: one that will not load is a store that is not there
    (tmp_path / 'libsecret-1.so.0').write_bytes(b'not a library')
    r = vorpa('-c', 'import c_keyring as k\n'
                    'print(k.available())\n'
                    'try:\n    k.lookup("x")\n'
                    'except OSError as e:\n    print(e)\n',
              env={'LD_LIBRARY_PATH': str(tmp_path)})
    assert (r.returncode, r.stdout.split('\n'), r.stderr) == (
        0, ['False', 'libsecret-1.so.0 does not load', ''], ''), r.stderr
