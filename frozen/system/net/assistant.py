"""The app-writing assistant's client, for the friend app: sends an app's
sources with the user's request, searches the assistant's art, asks after
its health and copies a shipped app.

Every request needs a sharing-service sign-in (its token goes along, over
https only) and runs one at a time: a request made while another is under
way is ignored (None). `done` gets the finished request, or a refusal
object; `why(r)` is the line the chat shows for a failed one.
"""
import json
import os
import time

import net
import fs
import worldnet

# No assistant of ours exists yet; ".invalid" never resolves. The chat's
# "/server URL" command calls set_server.
SERVER = 'https://friend.vorpa2.invalid'

GENERATE_MS = 360000
ART_MS = 30000
HEALTH_MS = 20000
APPS_MS = 30000
FOUND_LINES = 14
HEALTH_CHARS = 160
PICTURES = ('.png', '.jpg', '.jpeg', '.bmp', '.gif', '.glb', '.gltf')

NOT_SIGNED_IN = 'not signed in'
NO_ANSWER = 'no answer from the server'
GAVE_UP = ('gave up waiting after %d seconds - the server may be having a hard time with that '
           'one; try asking for something simpler')
NO_SUCH_APP = 'there is no app called %s'
NO_MAIN = 'the answer holds no main.py'

_current = None   # the request under way
_asked = 0        # generate requests sent so far


def set_server(url):
    global SERVER
    SERVER = url.rstrip('/')
    return SERVER


def busy():
    return _current is not None and not _current.finished


def _start(method, path, done, timeout_ms, json_body=None):
    global _current
    if busy():
        return None
    if not worldnet.signed_in():
        return worldnet._refuse(done, NOT_SIGNED_IN)
    if worldnet._offline():
        return worldnet._refuse(done, worldnet.NOT_CONNECTED)
    url = SERVER + path
    if not worldnet._https(url):
        return worldnet._refuse(done, worldnet.HTTPS_ONLY)
    headers = {'X-World-Token': worldnet.token()}
    body = None
    if json_body is not None:
        body = json.dumps(json_body)
        headers['Content-Type'] = 'application/json'
    _current = net.Request(method, url, headers, body, done, timeout_ms)
    return _current


def _text(raw):
    # Bytes that are not UTF-8 go as "?".
    s = raw.decode('utf-8', 'surrogateescape')
    return ''.join('?' if '\udc80' <= c <= '\udcff' else c for c in s)


def _plain(folder, name):
    p = folder + '/' + name
    return not name.startswith('.') and not os.path.islink(p)


def sources(folder):
    """{file name: text} of the app folder's own .py files."""
    out = {}
    try:
        names = sorted(os.listdir(folder))
    except OSError:
        return out
    for n in names:
        p = folder + '/' + n
        if n.endswith('.py') and n != 'assets.py' and _plain(folder, n) and os.path.isfile(p):
            try:
                with open(p, 'rb') as f:
                    out[n] = _text(f.read())
            except OSError:
                pass
    return out


def pictures(folder):
    """The app's picture and mesh files, relative to its folder, sorted."""
    try:
        names = worldnet._files_of(folder, hidden=False)
    except OSError:
        return []
    return [n for n in names if n.lower().endswith(PICTURES)]


def _waiting_crash(app):
    try:
        import ui
        c = ui.last_crash()
    except Exception:
        return None
    if isinstance(c, dict) and app in (c.get('app'), c.get('name')) and c.get('tb'):
        return c['tb']
    return None


def generate(request, app, folder, done=None):
    """Asks for new sources for the app in folder; the app's last crash, when
    one is waiting to be reported, goes along."""
    global _asked
    files = sources(folder)
    files['assets'] = '\n'.join(pictures(folder))
    body = {'request': request, 'app': app, 'id': '%s-%d-%d' % (app, time.ticks_ms(), _asked),
            'files': files}
    crash = _waiting_crash(app)
    if crash is not None:
        body['error'] = crash

    def answered(r):
        if crash is not None and r.ok:
            import ui
            ui.clear_crash()   # reported
        worldnet._call(done, r)
    r = _start('POST', '/api/friend/generate', answered, GENERATE_MS, body)
    if r is not None and r is _current:   # sent
        _asked += 1
    return r


def art(q, done=None):
    return _start('GET', '/api/friend/art?q=%s&limit=12' % worldnet._q(q), done, ART_MS)


def found(r):
    """The art search's "found" text, at most FOUND_LINES lines."""
    j = worldnet._fields(r)
    text = j.get('found') if j is not None else None
    return '\n'.join(text.splitlines()[:FOUND_LINES]) if isinstance(text, str) else ''


def health(done=None):
    return _start('GET', '/health', done, HEALTH_MS)


def health_text(r):
    return r.text[:HEALTH_CHARS]


def copy_app(name, dest, done=None):
    """Makes dest a new app whose main.py is the shipped app's; done(error),
    None when it was written."""
    def got(r):
        if isinstance(r, worldnet._Refused):
            return worldnet._call(done, r.error)
        if r.status == 404:
            return worldnet._call(done, NO_SUCH_APP % name)
        if not r.ok:
            return worldnet._call(done, why(r))
        j = worldnet._fields(r)
        files = j.get('files') if j is not None else None
        main = files.get('main.py') if isinstance(files, dict) else None
        if not isinstance(main, str):
            return worldnet._call(done, NO_MAIN)
        worldnet._call(done, _write_main(dest, main))
    return _start('GET', '/api/friend/apps/%s' % worldnet._q(name), got, APPS_MS)


def _write_main(dest, text):
    target = dest.rstrip('/') + '/main.py'
    try:
        os.makedirs(dest, exist_ok=True)
        if os.path.lexists(target):
            return '%s is already there' % target
        fs.write(target, text, replace=False)
    except OSError as e:
        return 'cannot write %s: %s' % (target, e)
    return None


def why(r):
    """The chat's line for a failed request."""
    if isinstance(r, worldnet._Refused):
        return r.error
    if r.error and 'timed out' in r.error:
        return GAVE_UP % (r.timeout_ms // 1000)
    j = worldnet._fields(r)
    if j is not None and 'detail' in j:
        return 'no luck: %s' % (j['detail'],)
    if r.text:
        return 'no luck: %s' % (r.text[:120],)
    if r.status is None:
        return 'no luck: ' + NO_ANSWER
    return 'no luck: status %s' % (r.status,)
