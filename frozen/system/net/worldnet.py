"""The sharing service's client: accounts, shared files and apps with their
icons and screenshots, a per-app key-value store and a chat.

Every call starts a `net` request and returns it at once; its `done` gets the
finished request, or a `_Refused` when the client refuses before sending
anything (a space in a name, a value JSON cannot carry, a secret that would
go over plain http). Answers are outside input: a body that is not a JSON
object has no fields, and nothing a server sends raises here or lands outside
the folder it was meant for.

The token lives in the settings (`world_token`, which prefs keeps in the
credential store), and it and the sign-in passwords only ever go over https.
"""
import io
import json
import os

import fs
import net
import prefs

# No service of ours exists yet: ".invalid" never resolves, so nothing (no
# password, no token) reaches a stranger's host. Point it at a service with
# `worldnet.SERVER = "https://..."`.
SERVER = 'https://world.vorpa2.invalid'

SLOW_MS = 60000
BLOCK = 512
MAX_ABOUT = 2048
RAM_STAGE_MAX = 2097152
FLASH_RESERVE = 524288
MAX_ICON = 524288
MAX_SHOT = 1048576
PNG_MAGIC = b'\x89PNG\r\n\x1a\n'
NOT_CONNECTED = 'not connected'

NO_SPACES = 'no spaces in a name - use - or _ instead'
HTTPS_ONLY = 'not sent: sign-in details go only over https'
NOT_SIGNED_IN = 'not signed in'
BAD_TOKEN = 'the server sent a token that cannot be kept'
_MB = 1048576
_UNSAFE = '/\\:*?"<>|'
_KEEP = frozenset(b'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~')


class _Refused:
    """What `done` gets when the client refuses before sending."""
    ok = False
    status = 0
    finished = True
    data = None
    text = ''
    headers = {}
    into = None

    def __init__(self, error):
        self.error = error

    def json(self):
        return None

    def done(self):
        return True

    def __repr__(self):
        return '<refused %s>' % (self.error,)


# ---------------------------------------------------------------------------
# Small pieces shared by the calls

def _q(text):
    """Query quoting: letters, digits and - _ . ~ stay, every other UTF-8 byte
    becomes %XX."""
    return ''.join(chr(b) if b in _KEEP else '%%%02X' % b for b in str(text).encode('utf-8'))


def _call(fn, *args):
    if fn is None:
        return
    try:
        fn(*args)
    except Exception as e:
        net._report('worldnet: callback raised %r', e)


def _refuse(done, text):
    r = _Refused(text)
    _call(done, r)
    return r


def _fields(r):
    """The answer's JSON object, or None (no body, not JSON, not an object)."""
    try:
        j = r.json()
    except Exception:
        return None
    return j if isinstance(j, dict) else None


def _int(v):
    return v if type(v) is int else None


def _https(url):
    return url[:8].lower() == 'https://'


def token():
    t = prefs.get('world_token')
    return t if isinstance(t, str) else ''


def whoami():
    n = prefs.get('world_name')
    return n if isinstance(n, str) else ''


def signed_in():
    return token() != ''


def _offline():
    # Only a build with Wi-Fi can be offline; this one never is.
    if not prefs.wifi_supported():
        return False
    try:
        import network
        return not network.WLAN(network.STA_IF).isconnected()
    except Exception:
        return True


def _request(method, path, done=None, body=None, json_body=None, auth=False, headers=None,
             timeout_ms=None, secret=False, into=None):
    """Starts one request to SERVER + path, or refuses through `done`.
    `secret` marks a body or header that must not travel over plain http."""
    url = SERVER + path
    h = {}
    if auth:
        h['X-World-Token'] = token()
        secret = secret or h['X-World-Token'] != ''
    h.update(headers or {})
    if secret and not _https(url):
        return _refuse(done, HTTPS_ONLY)
    if json_body is not None:
        try:
            body = json.dumps(json_body)
        except (TypeError, ValueError) as e:
            return _refuse(done, 'not JSON-able: %s' % (e,))
        h['Content-Type'] = 'application/json'
    return net.Request(method, url, h, body, done, timeout_ms, into)


def why(r):
    """The error text of a finished request."""
    if r.error:
        return r.error
    j = _fields(r)
    if j is not None and 'detail' in j:
        return str(j['detail'])
    return 'status %s' % (r.status,)


# ---------------------------------------------------------------------------
# Accounts

def _printable(t):
    return isinstance(t, str) and t != '' and all(' ' <= c <= '~' for c in t)


def _signed_in_by(name, done):
    def finish(r):
        j = _fields(r) if r.ok else None
        if j is not None and 'token' in j:
            if not _printable(j['token']):
                # It would go out in a header: a CR LF could add headers of its own.
                return _call(done, _Refused(BAD_TOKEN))
            got = j.get('name')
            prefs.set('world_token', j['token'])
            prefs.set('world_name', got if isinstance(got, str) and got else name)
            prefs.save()
        _call(done, r)
    return finish


def register(name, password, email='', mail_ok=False, about='', done=None):
    body = {'name': name, 'password': password, 'email': email, 'mail_ok': bool(mail_ok),
            'about': about}
    return _request('POST', '/api/world/register', _signed_in_by(name, done), json_body=body,
                    timeout_ms=SLOW_MS, secret=True)


def login(name, password, done=None):
    return _request('POST', '/api/world/login', _signed_in_by(name, done),
                    json_body={'name': name, 'password': password}, timeout_ms=SLOW_MS,
                    secret=True)


def logout():
    """Forgets the sign-in first (even when the service is out of reach),
    then tells the service."""
    old = token()
    prefs.set('world_token', '')
    prefs.set('world_name', '')
    prefs.save()
    if not old or not _https(SERVER):
        return None
    return _request('POST', '/api/world/logout', None, body=b'', headers={'X-World-Token': old},
                    secret=True)


def me(done=None):
    return _request('GET', '/api/world/me', done, auth=True)


def mine(name, done=None):
    return _request('GET', '/api/world/mine?name=%s' % _q(name), done, auth=True)


def person(name, done=None):
    return _request('GET', '/api/world/person/%s' % _q(name), done)


def set_about(text, done=None):
    body = ('' if text is None else str(text))[:MAX_ABOUT]
    return _request('POST', '/api/world/about', done, body=body.encode('utf-8'), auth=True,
                    timeout_ms=SLOW_MS)


# ---------------------------------------------------------------------------
# Shared files

def files(limit=60, offset=0, q='', done=None):
    return _request('GET', '/api/world/files?limit=%d&offset=%d&q=%s' % (limit, offset, _q(q)),
                    done)


def item(id, done=None):
    return _request('GET', '/api/world/item/%d' % id, done)


def icon_url(id):
    return SERVER + '/api/world/item/%d/icon' % id


def shot_url(id):
    return SERVER + '/api/world/item/%d/shot' % id


def shot(id, done=None):
    return net.get(shot_url(id), done=done, timeout_ms=SLOW_MS)


def icons(ids, done=None):
    keep = []
    for i in ids:
        try:
            keep.append(int(i))
        except (TypeError, ValueError):
            pass  # an id from an answer that is no number asks for nothing
    return _request('POST', '/api/world/icons', done, json_body={'ids': keep})


def remove(id, done=None):
    return _request('DELETE', '/api/world/item/%d' % id, done, auth=True)


# ---------------------------------------------------------------------------
# Room and staging for downloads

def _volume(path):
    sd = fs.sd_path()
    if sd and (os.path.abspath(path) + '/').startswith(os.path.abspath(sd) + '/'):
        return 'card'
    return 'flash'


def _free(path):
    # The volume of a folder that is not there yet is that of its nearest parent.
    p = os.path.abspath(path)
    while True:
        try:
            st = os.statvfs(p)
            return st.f_bavail * st.f_frsize
        except OSError:
            if p == os.path.dirname(p):
                return None
            p = os.path.dirname(p)


def _mb(n):
    return '%d.%d MB' % (n // _MB, n % _MB * 10 // _MB)


def _stage_dir(size, dest):
    sd = fs.sd_path()
    if sd:
        return sd.rstrip('/') or '/'
    if size and size <= RAM_STAGE_MAX:
        return None
    return dest or '.'


def room_for(size, kind='file', dest=None):
    """None when there is room for a download of size bytes, else the refusal."""
    if not size:
        return None
    need = size + size // 20 + 65536
    folders = [dest or '.']
    stage = _stage_dir(size, dest)
    if stage is not None and (kind == 'folder' or _volume(stage) != _volume(folders[0])):
        folders.append(stage)
    seen = set()
    for folder in folders:
        vol = _volume(folder)
        if vol in seen:
            continue
        seen.add(vol)
        free = _free(folder)
        if free is None:
            continue
        reserve = FLASH_RESERVE if vol == 'flash' else 0
        if need + reserve > free:
            where = 'the SD card' if vol == 'card' else 'the disk'
            return 'not enough room on %s: needs %s, %s free' % (where, _mb(need), _mb(free))
    return None


_staged = [0]


def fetch(id, done=None, dest=None, size=None, kind='file'):
    """Downloads a shared item: in memory when it is small and its size known,
    else into a staging file of its own (".wdl-<n>.part") that `save` moves."""
    refused = room_for(size, kind, dest)
    if refused:
        return _refuse(done, refused)
    stage = _stage_dir(size, dest)
    into = None
    if stage is not None:
        _staged[0] += 1
        into = '%s/.wdl-%d-%d.part' % (stage.rstrip('/'), os.getpid(), _staged[0])
    return _request('GET', '/api/world/item/%d/download' % id, done, timeout_ms=SLOW_MS, into=into)


# ---------------------------------------------------------------------------
# Names

def bad_name(name):
    """Why a name cannot be shared, or None."""
    return NO_SPACES if ' ' in name else None


def safe_name(name, fallback='untitled'):
    """One plain file name made of name: no folder marks or characters a
    file system refuses, no leading or trailing spaces and dots."""
    if not isinstance(name, str):
        return fallback
    s = ''.join(c for c in name if c not in _UNSAFE and ord(c) >= 32 and ord(c) != 127)
    s = s.strip(' ').strip('.').strip(' ')[:120]
    return s or fallback


def built_on():
    try:
        import build_info
    except ImportError:
        return ''
    v = getattr(build_info, 'VERSION', '')
    return v if isinstance(v, str) else ''


# ---------------------------------------------------------------------------
# Tar archives (POSIX ustar, 512-byte blocks)

def _header(name, size):
    raw = name.encode('utf-8')
    if len(raw) > 100:
        raise ValueError('path too long for tar: ' + name)
    if size >= 8 ** 11:
        raise ValueError('file too big for tar: ' + name)
    h = bytearray(BLOCK)
    h[0:len(raw)] = raw
    h[100:108] = b'%07o\0' % 0o644
    h[108:116] = b'%07o\0' % 0
    h[116:124] = b'%07o\0' % 0
    h[124:136] = b'%011o\0' % size
    h[136:148] = b'%011o\0' % 0
    h[148:156] = b' ' * 8
    h[156:157] = b'0'
    h[257:263] = b'ustar\0'
    h[263:265] = b'00'
    h[148:156] = b'%06o\0 ' % sum(h)
    return bytes(h)


def _files_of(path, hidden=True):
    """The files under path, relative to it with "/", sorted; depth first.
    Links are skipped, so a link to a private folder is never sent."""
    out = []
    stack = ['']
    while stack:
        rel = stack.pop()
        folder = path + '/' + rel if rel else path
        for e in os.listdir(folder):
            r = rel + '/' + e if rel else e
            full = path + '/' + r
            if os.path.islink(full) or (not hidden and e.startswith('.')):
                continue
            if os.path.isdir(full):
                stack.append(r)
            elif os.path.isfile(full):
                out.append(r)
    out.sort()
    return out


def tar_dir(path, root=None):
    """The folder as a ustar archive whose members sit under root."""
    path = path.rstrip('/') or '/'
    if root is None:
        root = os.path.basename(path)
    out = io.BytesIO()
    for rel in _files_of(path):
        with open(path + '/' + rel, 'rb') as f:
            data = f.read()
        out.write(_header(root + '/' + rel, len(data)))
        out.write(data)
        out.write(bytes(-len(data) % BLOCK))
    out.write(bytes(2 * BLOCK))
    return out.getvalue()


def _member_ok(name):
    if not name or name.startswith('/') or ':' in name:
        return False
    depth = 0
    for p in name.split('/'):
        if p == '..':
            depth -= 1
            if depth < 0:
                return False
        elif p not in ('', '.'):
            depth += 1
    return True


def _octal(field):
    s = field.split(b'\0')[0].strip(b' ')
    if not s:
        return 0
    if any(c not in b'01234567' for c in s):
        return None
    return int(s, 8)


def _open_member(dest, parts):
    """A new file for the member under dest, or None when it cannot be written
    there: a folder on the way, or the file itself, is a link (it would lead
    out of dest) or something that is not a folder."""
    cur = dest
    for p in parts[:-1]:
        cur = cur + '/' + p
        if os.path.islink(cur):
            return None
        if not os.path.isdir(cur):
            if os.path.lexists(cur):
                return None
            try:
                os.mkdir(cur)
            except OSError:
                return None
    target = cur + '/' + parts[-1]
    if os.path.islink(target):
        return None
    # Written beside its place and renamed in whole (`fs.writing`), so a cut
    # member leaves no half file.
    w = fs.writing(target, mode=0o644, tidy=False)
    try:
        return w, w.open()
    except OSError:
        return None


def _untar_stream(f, dest):
    top = os.path.basename(dest.rstrip('/'))
    n = 0
    while True:
        h = f.read(BLOCK)
        if len(h) < BLOCK or h[0] == 0:
            break
        name = h[0:100].split(b'\0')[0].decode('utf-8', 'replace')
        size = _octal(h[124:136])
        if size is None:
            break
        out = None
        if h[156:157] in (b'0', b'\0') and _member_ok(name):
            parts = [p for p in name.split('/') if p not in ('', '.', '..')]
            if len(parts) > 1 and parts[0] == top:
                parts = parts[1:]
            if parts:
                out = _open_member(dest, parts)
        left, want = size + (-size % BLOCK), size
        while left:
            piece = f.read(min(left, 8192))
            if not piece:
                break
            left -= len(piece)
            if out is not None and want:
                try:
                    out[1].write(piece[:want])
                except OSError:
                    out[0].abandon()
                    out = None
                want -= min(want, len(piece))
        if out is not None:
            if left:
                out[0].abandon()  # its data ended early
            else:
                try:
                    out[0].commit()
                    n += 1
                except OSError:
                    pass
        if left:
            break
    return n


def untar(data, dest):
    """Writes the archive's regular files under dest (a file path or the bytes
    themselves); members that would land outside dest are skipped. Returns the
    number of files written."""
    os.makedirs(dest, exist_ok=True)
    if isinstance(data, str):
        with open(data, 'rb') as f:
            return _untar_stream(f, dest)
    return _untar_stream(io.BytesIO(bytes(data)), dest)


def _remove(path):
    try:
        os.remove(path)
    except OSError:
        pass


# ---------------------------------------------------------------------------
# Storing a download

def _move(staged, target):
    try:
        os.replace(staged, target)
    except OSError:
        with open(staged, 'rb') as f:   # another file system
            fs.write_from(target, f)
        _remove(staged)


def save(r, name, kind='file', replace=False, dest=None):
    """Stores a finished download under safe_name(name) in dest; (ok, message)."""
    name = safe_name(name)
    target = dest.rstrip('/') + '/' + name if dest else name
    where = ' on ' + dest if dest else ''
    if not r.ok:
        return False, 'cannot save %s: %s' % (name, why(r))
    staged = r.into
    if staged and not os.path.isfile(staged):
        return False, 'cannot save %s: the download is no longer there' % name
    data = staged or r.data or b''
    try:
        if kind == 'folder':
            if os.path.lexists(target) and not replace:
                if staged:
                    _remove(staged)
                return False, '%s/ is already there' % name
            try:
                n = untar(data, target)
            finally:
                if staged:
                    _remove(staged)
            fs.sync()
            return True, 'expanded %s/%s \u2014 %d file%s' % (name, where, n, '' if n == 1 else 's')
        if os.path.lexists(target) and not replace:
            return False, '%s is already there' % name
        if staged:
            _move(staged, target)
            fs.sync()
            return True, 'saved %s%s' % (name, where)
        fs.write(target, data)
        fs.sync()
        return True, 'saved %s%s (%d bytes)' % (name, where, len(data))
    except OSError as e:
        return False, 'cannot save %s: %s' % (name, e)


# ---------------------------------------------------------------------------
# Uploads

def _read_png(path, limit):
    try:
        if os.path.islink(path):
            return None
        with open(path, 'rb') as f:
            data = f.read(limit + 1)
    except OSError:
        return None
    return _png(data, limit)


def _png(data, limit):
    if isinstance(data, (bytes, bytearray)) and data[:8] == PNG_MAGIC and len(data) <= limit:
        return bytes(data)
    return None


def _payload(path, name):
    """(kind, body, icon) of what `upload` sends; ValueError or OSError when
    it cannot be made."""
    if os.path.isdir(path):
        body = tar_dir(path, safe_name(name))
        return 'folder', body, _read_png(path.rstrip('/') + '/icon.png', MAX_ICON)
    with open(path, 'rb') as f:
        return 'file', f.read(), None


def _send(path, upload_path, descr, name, done, is_app, shot, headers, auth):
    if name is None:
        name = os.path.basename(path.rstrip('/'))
    bad = bad_name(name)
    if bad:
        return _refuse(done, bad)
    try:
        kind, body, icon = _payload(path, name)
    except (ValueError, OSError) as e:
        return _refuse(done, str(e))
    extras = [(p, data) for p, data in (('icon', icon), ('shot', _png(shot, MAX_SHOT)))
              if data is not None]
    url = upload_path + 'name=%s&kind=%s&descr=%s&app=%d&built_on=%s' % (
        _q(name), kind, _q(descr), 1 if is_app else 0, _q(built_on()))

    def answered(r):
        j = _fields(r) if r.ok else None
        id = _int(j.get('id')) if j is not None else None
        if id is None or not extras:
            return _call(done, r)
        todo = list(extras)

        def next_extra(_=None):
            if not todo:
                return _call(done, r)
            what, data = todo.pop(0)
            _request('POST', '/api/world/item/%d/%s' % (id, what), next_extra, body=data,
                     auth=auth, headers=headers, timeout_ms=SLOW_MS, secret=not auth)
        next_extra()

    return _request('POST', url, answered, body=body, auth=auth, headers=headers,
                    timeout_ms=SLOW_MS, secret=not auth)


def upload(path, descr='', name=None, done=None, is_app=False, shot=None):
    """Shares a file, or a folder as a tar archive (with its icon.png), plus a
    screenshot; `done` gets the upload's answer once the pictures are sent."""
    return _send(path, '/api/world/upload?', descr, name, done, is_app, shot, None, True)


def upload_as(owner, path, descr='', name=None, done=None, is_app=False, shot=None, admin_token=''):
    if not admin_token:
        raise ValueError('upload_as needs the admin token')
    return _send(path, '/api/world/admin/upload?owner=%s&' % _q(owner), descr, name, done, is_app,
                 shot, {'X-Admin-Token': admin_token}, False)


# ---------------------------------------------------------------------------
# The key-value store and the chat

def _kv_error(r):
    if isinstance(r, _Refused):
        return r.error
    return NOT_CONNECTED if r.error else why(r)


def kv_get(app, key, done):
    """done(value, error)."""
    if _offline():
        return _call(done, None, NOT_CONNECTED)

    def got(r):
        if not r.ok:
            return _call(done, None, _kv_error(r))
        j = _fields(r)
        if j is None:
            return _call(done, None, 'bad answer')
        _call(done, j.get('value'), None)
    return _request('GET', '/api/world/kv?app=%s&k=%s' % (_q(app), _q(key)), got)


def kv_all(limit=200, done=None):
    """done(list, error)."""
    if _offline():
        return _call(done, [], NOT_CONNECTED)

    def got(r):
        if not r.ok:
            return _call(done, [], _kv_error(r))
        j = _fields(r)
        if j is None:
            return _call(done, [], 'bad answer')
        kv = j.get('kv')
        _call(done, kv if isinstance(kv, list) else [], None)
    return _request('GET', '/api/world/kv/all?limit=%d' % limit, got)


def kv_set(app, key, value, done=None):
    """done(error): None when the value was stored."""
    if not signed_in():
        return _call(done, NOT_SIGNED_IN)
    if _offline():
        return _call(done, NOT_CONNECTED)
    try:
        back = json.loads(json.dumps(value))
        if back != value or type(back) is not type(value):
            raise ValueError('%r does not read back the same' % (value,))
    except (TypeError, ValueError, RecursionError) as e:
        return _call(done, 'not JSON-able: %s' % (e,))

    def stored(r):
        _call(done, None if r.ok else _kv_error(r))
    return _request('POST', '/api/world/kv?app=%s&k=%s' % (_q(app), _q(key)), stored,
                    json_body={'value': value}, auth=True)


def chat(since=0, limit=80, done=None):
    return _request('GET', '/api/world/chat?since=%d&limit=%d' % (since, limit), done)


def say(text, done=None):
    return _request('POST', '/api/world/chat', done, json_body={'text': text}, auth=True)
