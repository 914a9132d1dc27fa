"""The settings app: fonts, colours, volume and the mixer, start-up, the
clock, the sharing-service account, where apps live in the launcher,
updates and devices. Changes apply at once where they can and reach the
settings file only when "save" is pressed."""
import sys

import surfer
import prefs
import ui

CATEGORIES = (('Fonts', 'fonts'), ('Colours', 'colours'), ('Synth', 'synth'),
              ('Startup', 'startup'), ('WiFi & Time', 'wifi'), ('World', 'world'),
              ('Taskbar', 'taskbar'), ('Update', 'update'), ('Devices', 'devices'))
PAGE_INDEX = {key: i for i, (_t, key) in enumerate(CATEGORIES)}
PAGE_INDEX['time'] = PAGE_INDEX['wifi']
SLOTS = (('font_small', 'labels'), ('font_mid', 'body'), ('font_big', 'titles'),
         ('font_mono', 'console'))
REBOOT_ARM = 240
MIXER_EVERY = 20
CONSOLE_DEFAULT = (36, 26, 62)
ABOUT_MAX = 2048

C_BG = (22, 22, 28)
C_PANEL = (34, 34, 42)
C_ROW = (24, 24, 30)
C_INK = (228, 230, 236)
C_DIM = (140, 144, 156)
C_ACCENT = (252, 211, 77)
C_BLUE = (120, 200, 255)
C_OK = (90, 230, 130)
C_WARN = (240, 150, 120)


def _c(rgb):
    return surfer.rgb(*rgb)


NO_SPLASH = 'the start-up sound and screen are not in this build: it starts on the console at once'


def _has_splash():
    import importlib.util
    try:
        return importlib.util.find_spec('splash') is not None
    except (ImportError, ValueError):
        return False


def _startup():
    v = sys.modules.get('vorpa')
    return v if v is not None and getattr(v, 'console', None) is not None else None


def _synth():
    v = _startup()
    s = getattr(v, 'synth', None) if v is not None else None
    return s if s is not None else sys.modules.get('synth')


def _optional(name):
    try:
        return __import__(name)
    except ImportError:
        return None


def _tap(node, w, h, action):
    import taskbar
    return taskbar.tappable(node, w, h, action, keep_launcher=True)


class Settings(ui.App):
    def build(self):
        self.W, self.H = ui.W, ui.APP_H
        W = self.W
        self.ui.add(surfer.rect(0, 0, W, self.H, _c(C_BG)))
        self.ui.add(surfer.label('Settings', 24, 12, _c(C_INK), ui.FONT_BIG))
        # the message line ends where the buttons begin: a long path is cut, not drawn under them
        self.status_box = self.ui.add(surfer.group(200, 22))
        self.status_box.set_clip(W - 380 - 8 - 200, 24)
        self.status = surfer.label('', 0, 0, _c(C_DIM), ui.FONT_SMALL)
        self.status_box.add(self.status)
        self.say('settings live in %s' % prefs.path(), dim=True)
        self.reboot_btn = ui.Button(self.ui.group, W - 380, 14, 110, 32, 'reboot', self.press_reboot)
        ui.Button(self.ui.group, W - 244, 14, 110, 32, 'defaults', self.defaults)
        ui.Button(self.ui.group, W - 124, 14, 110, 32, 'save', self.save)
        self.side = []
        for i, (title, _key) in enumerate(CATEGORIES):
            g = surfer.group(16, 60 + i * 40)
            plate = surfer.rect(0, 0, 172, 38, _c(C_ROW))
            bar = surfer.rect(0, 0, 4, 38, _c(C_ACCENT))
            g.add(plate)
            g.add(bar)
            g.add(surfer.label(title, 14, 10, _c(C_INK), ui.FONT_MID))
            _tap(g, 172, 38, lambda i=i: self.show(i))
            self.ui.add(g)
            self.side.append((plate, bar))
        self.px, self.py = 196, 60
        self.pw, self.ph = W - 212, self.H - 72
        self.page_node = None
        self.page = None
        self.fields = None
        self.armed = 0
        self.try_pending = False
        self.frames = 0
        self.slot = 'font_small'
        self.picker_key = 'console_bg'
        self.picked_app = None
        self.mixer_rows = []
        self.mixer_key = None
        self.show(0)

    # -- status

    def say(self, text, warn=False, ok=False, dim=False):
        colour = C_WARN if warn else C_OK if ok else C_DIM if dim else C_INK
        self.status.set_text(text)
        self.status_text = text
        # labels keep their colour: a new one replaces the old
        self.status.destroy()
        self.status = surfer.label(text, 0, 0, _c(colour), ui.FONT_SMALL)
        self.status_box.add(self.status)

    # -- pages

    def show(self, i):
        if isinstance(i, str):
            i = PAGE_INDEX.get(i.lower(), 0)
        i = max(0, min(len(CATEGORIES) - 1, int(i)))
        self.page = i
        for k, (plate, bar) in enumerate(self.side):
            plate.set_color(_c(C_PANEL if k == i else C_ROW))
            bar.set_color(_c(C_ACCENT if k == i else C_ROW))
        if self.page_node is not None:
            self.page_node.destroy()
        self.page_node = surfer.group(self.px, self.py)
        self.page_node.add(surfer.rect(0, 0, self.pw, self.ph, _c(C_PANEL)))
        self.ui.add(self.page_node)
        self.fields = ui.Fields(_c((20, 20, 26)), _c((14, 14, 18)))
        self.mixer_rows = []
        self.mixer_key = None
        getattr(self, 'page_' + CATEGORIES[i][1])()

    def text(self, s, x, y, rgb=C_INK, font=None):
        return self._add(surfer.label(s, x, y, _c(rgb), font or ui.FONT_SMALL))

    def _add(self, node):
        self.page_node.add(node)
        return node

    def button(self, x, y, w, h, label, fn):
        return ui.Button(self.page_node, x, y, w, h, label, fn)

    def field(self, x, y, w, masked=False, on_enter=None):
        self._add(surfer.rect(x - 4, y - 4, w + 8, 28, _c((14, 14, 18))))
        ti = surfer.textinput(x, y, w, _c(C_INK), ui.FONT_MID)
        if masked:
            ti.mask = '*'
        self._add(ti)
        self.fields.add(ti, on_enter=on_enter)
        return ti

    # Fonts

    def page_fonts(self):
        self.text('pick a slot, then a face', 16, 12, C_DIM)
        for k, (key, label) in enumerate(SLOTS):
            shown = '[%s]' % label if key == self.slot else label
            self.button(16 + k * 116, 36, 108, 28, shown, lambda key=key: self._arm_slot(key))
        self.text('   '.join('%s %s' % (label, prefs.get(key)) for key, label in SLOTS), 16, 74, C_BLUE)
        mono = self.slot == 'font_mono'
        faces = surfer.fonts(True) if mono else surfer.fonts()
        self.text('monospace only, for the console' if mono else '%d faces' % len(faces), 16, 96, C_DIM)
        view = surfer.scrollview(16, 120, self.pw - 32, self.ph - 132)
        self._add(view)
        y = 0
        current = prefs.get(self.slot)
        self.face_rows = []
        for face in faces:
            try:
                f = surfer.font(face)
                h = max(26, f.cell_h + 4)
            except Exception:
                h = 26
            g = surfer.group(0, y)
            g.add(surfer.rect(0, 0, self.pw - 32, h - 2, _c(C_ROW if face != current else C_BG)))
            g.add(surfer.label(('> ' if face == current else '  ') + face, 6, 4,
                               _c(C_ACCENT if face == current else C_INK), ui.FONT_SMALL))
            try:
                g.add(surfer.label('Handgloves 123', 200, 2, _c(C_INK), face))
            except Exception:
                pass
            _tap(g, self.pw - 32, h - 2, lambda face=face: self.pick_face(face))
            view.add(g)
            self.face_rows.append(face)
            y += h

    def _arm_slot(self, key):
        self.slot = key
        self.show(self.page)

    def pick_face(self, face):
        key = self.slot
        prefs.set(key, face)
        setattr(ui, key.upper(), face)
        if key == 'font_small':
            try:
                surfer.widget_font(face)
            except Exception as e:
                print('settings: %s' % (e,))
        self.show(self.page)
        self.say('%s = %s  (existing text keeps its face until reboot)' % (key, face), ok=True)

    # Colours

    def page_colours(self):
        key = self.picker_key
        title = 'console background' if key == 'console_bg' else 'taskbar colour'
        self.text(title, 16, 12, C_ACCENT, ui.FONT_MID)
        self.button(16, 40, 110, 30, 'console', lambda: self._pick_target('console_bg'))
        self.button(136, 40, 110, 30, 'taskbar', lambda: self._pick_target('taskbar_bg'))
        value = prefs.get(key)
        if not isinstance(value, int) or isinstance(value, bool):
            value = _c(CONSOLE_DEFAULT) if key == 'console_bg' else self._bar_default()
        self.picker = surfer.colorpicker(16, 84, 220)
        self.picker.value = value
        self.picker.callback = self.picked
        self._add(self.picker)
        self.preview = self._add(surfer.rect(300, 84, min(300, self.pw - 316), 200, value))
        self.hex = self.text('0x%04x' % value, 300, 292, C_INK, ui.FONT_MID)
        self.text("this screen is the host's to dim, not Vorpa's", 16, 330, C_DIM)

    def _bar_default(self):
        import taskbar
        return _c(taskbar.DEFAULT_BG)

    def _pick_target(self, key):
        self.picker_key = key
        self.show(self.page)

    def picked(self, value):
        key = self.picker_key
        value = int(value) & 0xFFFF
        prefs.set(key, value)
        self.preview.set_color(value)
        self.hex.set_text('0x%04x' % value)
        try:
            if key == 'console_bg':
                v = _startup()
                if v is None:
                    self.say("colour: console is vorpa's (standalone run)", warn=True)
                    return
                v.console.grid.set_colors(0xFFFF, value)
                v.CONSOLE_BG = value
            else:
                import taskbar
                taskbar.set_color(value)
        except Exception as e:
            self.say('colour: %s' % (e,), warn=True)

    # Synth

    def page_synth(self):
        self.text('volume', 16, 12, C_ACCENT, ui.FONT_MID)
        vol = prefs.get('volume', 1.0)
        self.volume = surfer.slider(16, 40, 360, 30)
        self.volume.value = min(1.0, float(vol) / 2)
        self.volume.callback = self.set_volume
        self._add(self.volume)
        self.volume_text = self.text('%.2f   (1.00 is unity)' % vol, 392, 46, C_INK)
        self.text('machine-wide and live: one UVO message, not a per-app setting', 16, 78, C_DIM)
        self.text('apps on the mixer', 16, 108, C_ACCENT, ui.FONT_MID)
        self.mixer_node = None
        self.read_mixer(force=True)

    def set_volume(self, v):
        vol = round(float(v) * 2, 2)
        prefs.set('volume', vol)
        self.volume_text.set_text('%.2f   (1.00 is unity)' % vol)
        self.send_volume(vol)

    @staticmethod
    def send_volume(vol):
        s = _synth()
        if s is None:
            return
        try:
            s.send(volume=vol)
        except Exception as e:
            print('settings: volume: %s' % (e,))

    @staticmethod
    def _mixer_entries():
        s = _synth()
        fn = getattr(s, 'mixer', None) if s is not None else None
        if fn is None:
            return []
        out = []
        try:
            rows = fn() or ()
        except Exception as e:
            print('settings: mixer: %s' % (e,))
            return []
        for r in rows:
            if isinstance(r, dict):
                out.append((str(r.get('name', '')), int(r.get('bus', 0)), float(r.get('volume', 1.0)),
                            bool(r.get('muted')), bool(r.get('input'))))
            else:
                name, bus, vol, muted, hears = (list(r) + [1.0, False, False])[:5]
                out.append((str(name), int(bus), float(vol), bool(muted), bool(hears)))
        return out

    def read_mixer(self, force=False):
        entries = self._mixer_entries()
        key = [(n, b, m) for n, b, _v, m, _h in entries]
        if not force and key == self.mixer_key:
            for (name, _b, vol, _m, hears), row in zip(entries, self.mixer_rows):
                row['led'].value = hears
                if abs(row['volume'] - vol) > 0.005:
                    row['volume'] = vol
                    row['slider'].value = min(1.0, vol / 2)
                    row['text'].set_text('%.2f' % vol)
            return
        self.mixer_key = key
        if self.mixer_node is not None:
            self.mixer_node.destroy()
        g = surfer.group(0, 136)
        self._add(g)
        self.mixer_node = g
        self.mixer_rows = []
        g.add(surfer.label('shared bus 0', 16, 0, _c(C_INK), ui.FONT_SMALL))
        g.add(surfer.label("the prompt, MIDI keyboards, uvo's defaults; the master is its level",
                           140, 0, _c(C_DIM), ui.FONT_SMALL))
        col_w = (self.pw - 32) // 2
        for i, (name, bus, vol, muted, hears) in enumerate(entries):
            x = 16 + (i % 2) * col_w
            y = 28 + (i // 2) * 40
            led = surfer.led(x, y + 6, _c(C_OK))
            led.value = hears
            g.add(led)
            g.add(surfer.label(name[:16], x + 24, y + 4, _c(C_INK), ui.FONT_SMALL))
            g.add(surfer.label('bus %d%s' % (bus, ', muted' if muted else ''), x + 150, y + 4,
                               _c(C_DIM), ui.FONT_SMALL))
            sl = surfer.slider(x + 220, y, max(60, col_w - 290), 26)
            sl.value = min(1.0, vol / 2)
            text = surfer.label('%.2f' % vol, x + col_w - 60, y + 4, _c(C_INK), ui.FONT_SMALL)
            row = {'name': name, 'led': led, 'slider': sl, 'text': text, 'volume': vol}
            sl.callback = lambda v, row=row: self.set_bus(row, v)
            g.add(sl)
            g.add(text)
            self.mixer_rows.append(row)
        n = len(entries)
        buses = len(set(b for _n, b, _v, _m, _h in entries))
        y = 28 + ((n + 1) // 2) * 40 + 8
        if n:
            summary = ('%d app%s on %d of 15 buses; green means it hears the audio input'
                       % (n, '' if n == 1 else 's', buses))
        else:
            summary = 'nothing else is playing - a green light means that app hears the audio input'
        self.mixer_summary = summary
        g.add(surfer.label(summary, 16, y, _c(C_DIM), ui.FONT_SMALL))

    def set_bus(self, row, v):
        vol = round(float(v) * 2, 2)
        row['volume'] = vol
        row['text'].set_text('%.2f' % vol)
        s = _synth()
        try:
            s.bus_volume(row['name'], vol)
        except Exception as e:
            self.say('mixer: %s' % (e,), warn=True)

    # Startup

    def page_startup(self):
        self.text('what Vorpa 2 does as it comes up', 16, 12, C_ACCENT, ui.FONT_MID)
        if not _has_splash():
            self.text(NO_SPLASH, 16, 48)
            return
        for k, (key, label) in enumerate((('boot_sound', 'play the startup sound'),
                                          ('boot_screen', 'show the startup screen'))):
            box = surfer.checkbox(16, 48 + k * 40)
            box.value = bool(prefs.get(key, True))
            box.callback = lambda v, key=key: prefs.set(key, bool(v))
            self._add(box)
            self.text(label, 56, 54 + k * 40)
        self.text('the start-up sting plays first; the screen fades in with it and out after it',
                  16, 136, C_DIM)
        self.button(16, 192, 110, 32, 'try it', self._try)

    def _try(self):
        self.try_pending = True

    def run_try(self):
        self.try_pending = False
        v = _startup() or sys.modules.get('vorpa')
        fn = getattr(v, 'boot_splash', None) if v is not None else None
        if fn is None:
            self.say('try it: only from vorpa (this is a standalone run)', warn=True)
            return
        try:
            fn()
        except Exception as e:
            self.say('try it: %s' % (e,), warn=True)

    # WiFi & Time

    def page_wifi(self):
        import clock
        self.text('time', 16, 12, C_ACCENT, ui.FONT_MID)
        self.clock_text = self.text('', 16, 44, C_INK, ui.FONT_MID)
        if not clock.host_zone():
            self.button(16, 80, 40, 30, '-', lambda: self._zone(-30))
            self.button(64, 80, 40, 30, '+', lambda: self._zone(30))
            self.button(112, 80, 110, 30, 'sync now', self._sync)
        self.tick_clock()
        self.text('wifi', 16, 136, C_ACCENT, ui.FONT_MID)
        self.text("device-only: this build uses the host's own networking", 16, 168, C_DIM)

    def tick_clock(self):
        import clock
        t = clock.local()
        if clock.host_zone():
            text = '%02d:%02d  from the host' % (t[3], t[4])
        else:
            text = '%02d:%02d   %s   %s' % (t[3], t[4], clock.offset_text(),
                                           'synced' if clock.synced() else 'not synced')
        if getattr(self, '_clock_shown', None) != text:
            self._clock_shown = text
            self.clock_text.set_text(text)

    def _zone(self, d):
        import clock
        clock.set_offset(clock.offset() + d)
        self.tick_clock()

    def _sync(self):
        import clock
        clock.sync()

    # World

    def page_world(self):
        self.text('vorpa world account', 16, 12, C_ACCENT, ui.FONT_MID)
        self.account = self.text('', 16, 40, C_INK)
        labels = (('username', False), ('password', True), ('e-mail', False))
        self.world_fields = {}
        for k, (label, masked) in enumerate(labels):
            self.text(label, 16, 72 + k * 36, C_DIM)
            self.world_fields[label] = self.field(120, 70 + k * 36, 260, masked)
        self.mail_ok = surfer.checkbox(16, 182)
        self._add(self.mail_ok)
        self.text('send me the occasional vorpa e-mail', 56, 188)
        self.text('about you (public)', 16, 222, C_DIM)
        self.about = self.field(16, 246, min(self.pw - 40, 600))
        y = 286
        step = min(150, (self.pw - 22) // 4)   # a narrow page narrows the four buttons
        for k, (label, fn) in enumerate((('make an account', self.register), ('sign in', self.login),
                                         ('sign out', self.logout), ('save about', self.save_about))):
            self.button(16 + k * step, y, step - 10, 32, label, fn)
        self.refresh_world()

    def _world(self):
        return _optional('worldnet')

    def refresh_world(self):
        name = prefs.get('world_name') or ''
        signed = bool(prefs.get('world_token'))
        self.account.set_text(('signed in as %s' % name) if signed and name else
                              'signed in' if signed else 'not signed in')
        w = self._world()
        if signed and w is not None:
            def done(r):
                if r.ok:
                    try:
                        about = (r.json() or {}).get('about') or ''
                    except Exception:
                        about = ''
                    if self.page == PAGE_INDEX['world']:
                        self.about.text = about[:ABOUT_MAX]
                else:
                    self.say('could not read your account: %s' % w.why(r), warn=True)
            try:
                w.me(done)
            except Exception as e:
                self.say('could not read your account: %s' % (e,), warn=True)

    def _answer(self, what):
        w = self._world()

        def done(r):
            if r.ok and prefs.get('world_token'):
                self.say('welcome, %s' % (prefs.get('world_name') or ''), ok=True)
            else:
                self.say(str(w.why(r))[:80], warn=True)
            if self.page == PAGE_INDEX['world']:
                self.refresh_world()
        return done

    def register(self):
        f = self.world_fields
        name, pw = f['username'].text.strip(), f['password'].text
        if len(name) < 2 or len(pw) < 8:
            self.say('a username, and a password of at least 8 characters', warn=True)
            return
        w = self._world()
        if w is None:
            self.say(ui.NO_WORLD, warn=True)
            return
        self.say('making the account ...')
        w.register(name, pw, f['e-mail'].text.strip(), bool(self.mail_ok.value),
                   self.about.text[:ABOUT_MAX], done=self._answer('register'))

    def login(self):
        f = self.world_fields
        w = self._world()
        if w is None:
            self.say(ui.NO_WORLD, warn=True)
            return
        self.say('signing in ...')
        w.login(f['username'].text.strip(), f['password'].text, done=self._answer('login'))

    def logout(self):
        name = prefs.get('world_name') or ''
        w = self._world()
        if w is not None:
            w.logout()
        else:
            prefs.set('world_token', '')
            prefs.set('world_name', '')
        self.say('goodbye, %s' % name, ok=True)
        self.refresh_world()

    def save_about(self):
        if not prefs.get('world_token'):
            self.say('sign in first, then this is yours to edit', warn=True)
            return
        w = self._world()
        if w is None:
            self.say(ui.NO_WORLD, warn=True)
            return
        self.say('saving ...')

        def done(r):
            if r.ok:
                self.say('saved', ok=True)
            else:
                self.say(str(w.why(r))[:80], warn=True)
        w.set_about(self.about.text[:ABOUT_MAX], done)

    # Taskbar

    def page_taskbar(self):
        self.text('tap an app, then tap the column it should live in - save makes it stick',
                  16, 12, C_DIM)
        names = ui.launcher_app_names()
        groups = dict(ui.launcher_groups(names))
        titles = ['Yours', 'Root'] + [t for t, _ in ui.FOLDERS]
        user = prefs.get('launcher_groups')
        if isinstance(user, dict):
            titles += [t for t in user if t not in titles]
        self.columns = {t: sorted(groups.get(t, [])) for t in titles}
        cw = max(90, (self.pw - 32) // len(titles))
        self.app_labels = {}
        for k, t in enumerate(titles):
            x = 16 + k * cw
            g = surfer.group(x, 40)
            g.add(surfer.rect(0, 0, cw - 6, self.ph - 52, _c(C_ROW)))
            g.add(surfer.label(t, 6, 6, _c(C_ACCENT), ui.FONT_MID))
            _tap(g, cw - 6, self.ph - 52, lambda t=t: self.move_app(t))
            for j, name in enumerate(self.columns[t]):
                a = surfer.group(4, 34 + j * 22)
                lit = name == self.picked_app
                a.add(surfer.rect(0, 0, cw - 14, 20, _c(C_BLUE if lit else C_PANEL)))
                a.add(surfer.label(name, 4, 2, _c(C_BG if lit else C_INK), ui.FONT_SMALL))
                _tap(a, cw - 14, 20, lambda name=name: self.pick_app(name))
                g.add(a)
            self._add(g)

    def pick_app(self, name):
        self.picked_app = name
        self.show(self.page)

    def move_app(self, title):
        name = self.picked_app
        if name is None:
            return
        self.picked_app = None
        for members in self.columns.values():
            if name in members:
                members.remove(name)
        self.columns.setdefault(title, []).append(name)
        prefs.set('launcher_groups', {t: sorted(m) for t, m in self.columns.items() if m})
        self.show(self.page)
        self.say('%s goes in %s - save makes it stick' % (name, title), ok=True)

    # Update

    def page_update(self):
        self.text('this vorpa', 16, 12, C_ACCENT, ui.FONT_MID)
        v = sys.modules.get('vorpa')
        try:
            line = v.build_line()
        except Exception:
            b = _optional('build_info')
            line = ' '.join(str(w) for w in ('Vorpa 2', getattr(b, 'VERSION', '') or
                                             'build %s' % getattr(b, 'BUILD', '?'),
                                             getattr(b, 'TARGET', '')) if w)
        self.text(line, 16, 44, C_INK)
        self.button(16, 76, 180, 32, 'check for updates', self.check_update)
        up = _optional('update')
        origin = getattr(up, 'ORIGIN', None) if up is not None else None
        self.text('checks %s' % origin if origin else 'updates are not on this build', 16, 120, C_DIM)
        self.update_text = self.text('', 16, 150, C_INK)

    def check_update(self):
        up = _optional('update')
        if up is None:
            self.update_text.set_text('could not check: updates are not on this build')
            return
        self.update_text.set_text('checking ...')

        def done(res):
            if not res.get('ok'):
                text = 'could not check: %s' % res.get('error')
            elif not res.get('newer'):
                mine = res.get('mine') or ''
                if not ui.version_tuple(mine):
                    text = 'unstamped dev build - the mirror has %s' % res.get('latest')
                else:
                    text = 'up to date (%s)' % mine
            else:
                text = '%s is available - you have %s' % (res.get('latest'), res.get('mine'))
                try:
                    url = up.zip_url(res.get('manifest'))
                except Exception:
                    url = None
                if url:
                    text += ' - download the new version: %s' % url
            if self.page == PAGE_INDEX['update']:
                self.update_text.set_text(text)
        up.check(done)

    # Devices

    def page_devices(self):
        y = 12
        for title, text in (('USB functions', 'not on this build'), ('Bluetooth', 'not on this build'),
                            ('disk sharing and SD formatting', 'not on this build'),
                            ('USB host devices', 'nothing plugged in'),
                            ('sensor buses', 'not on this build')):
            self.text(title, 16, y, C_ACCENT, ui.FONT_MID)
            self.text(text, 16, y + 26, C_DIM)
            y += 64

    # -- the buttons

    def save(self):
        p = prefs.path()
        if prefs.save():
            self.say('written to %s' % p, ok=True)
        else:
            self.say('could not write %s' % p, warn=True)

    def defaults(self):
        # the account stays: restoring defaults must not sign the user out
        kept = {k: prefs.get(k) for k in ('world_token', 'wifi_password', 'world_name')}
        for key, value in prefs.DEFAULTS.items():
            prefs.set(key, kept[key] if key in kept else value)
        for key, _label in SLOTS:
            setattr(ui, key.upper(), prefs.DEFAULTS[key])
        self.picker_key = 'console_bg'
        self.slot = 'font_small'
        self.send_volume(1.0)
        self._repaint_bar()
        self.show(self.page)
        if self.page == PAGE_INDEX['colours']:
            self.picker.value = _c(CONSOLE_DEFAULT)
        self.say('defaults restored - not saved until you press save', ok=True)

    def _repaint_bar(self):
        try:
            import taskbar
            taskbar.set_color(prefs.get('taskbar_bg'))
        except Exception as e:
            self.say('colour: %s' % (e,), warn=True)

    def press_reboot(self):
        if not self.armed:
            self.armed = REBOOT_ARM
            self.reboot_btn.set_text('sure?')
            self.say('tap again to restart - unsaved settings will be lost', warn=True)
            return
        self.armed = 0
        self.reboot_btn.set_text('reboot')
        v = _startup()
        if v is None:
            self.say('reboot: only from vorpa (this is a standalone run)', warn=True)
            return
        try:
            self.say('reboot: %s' % (v.reboot(),))
        except Exception as e:
            self.say('reboot: %s' % (e,), warn=True)

    # -- the frame

    def activate(self):
        if self.page == PAGE_INDEX['world']:
            self.refresh_world()

    def frame(self):
        asked = ui.take_settings_page()
        if asked is not None:
            self.show(asked)
        if self.try_pending:
            self.run_try()
        for k in surfer.keys():
            if self.fields is not None:
                self.fields.key(k)
        self.frames += 1
        if self.page == PAGE_INDEX['wifi']:
            self.tick_clock()
        if self.page == PAGE_INDEX['synth'] and self.frames % MIXER_EVERY == 0:
            self.read_mixer()
        if self.armed:
            self.armed -= 1
            if not self.armed:
                self.reboot_btn.set_text('reboot')
                self.say('reboot: cancelled')
        return True


app = Settings().present()

if __name__ == '__main__':
    ui.run_standalone()
