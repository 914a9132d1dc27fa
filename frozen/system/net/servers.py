"""The user's saved SSH servers, and connections made from them.

Profiles live in the app data "servers" as {"list": [profile, ...]}. A
password the user asked to keep is in the credential store (`keyring`) under
"ssh:<name>", never in the file: the record keeps an empty password. A key is
kept as its file's path, never its text.
"""
import appdata
import keyring
import sshclient

FIELDS = ('name', 'host', 'port', 'user', 'password', 'key', 'dir', 'save_password')
DEFAULT = {'name': '', 'host': '', 'port': 22, 'user': '', 'password': '', 'key': '', 'dir': '',
           'save_password': False}
STORE = 'servers'


def _secret(name):
    # prefixed, so a server's name can never collide with the settings' own secrets
    return 'ssh:' + name


def blank(name=''):
    p = dict(DEFAULT)
    p['name'] = name
    return p


def _records():
    data = appdata.load(STORE, None)
    if not isinstance(data, dict) or not isinstance(data.get('list'), list):
        return []
    return data['list']


def _name_of(rec):
    return str(rec.get('name') or rec.get('host') or '').strip()


def _wrong(rec):
    """What is wrong with a saved entry's types, or None: each field must be
    of its default's kind (a port may also be a text of digits)."""
    if not isinstance(rec, dict):
        return 'not a dict'
    for k in FIELDS:
        if k not in rec:
            continue
        v, want = rec[k], type(DEFAULT[k])
        if k == 'port':
            if not (isinstance(v, str) or (type(v) is int and 0 < v < 65536)):
                return 'port is not a number from 1 to 65535'
        elif type(v) is not want:
            return '%s is not %s' % (k, 'True or False' if want is bool else 'a text')
    return None


def all():
    """The saved servers; an entry of the wrong types is skipped (the
    terminal says which), the others are kept."""
    out = []
    for i, rec in enumerate(_records()):
        why = _wrong(rec)
        if why is not None:
            print('servers: saved server %d skipped (%s)' % (i + 1, why))
            continue
        if not rec.get('host'):
            continue   # a profile left without a host: nothing to connect to
        p = dict(DEFAULT)
        p.update(rec)
        if not p['name']:
            p['name'] = p['host']
        if p['save_password'] and not p['password']:
            p['password'] = keyring.get(_secret(p['name'])) or ''
        out.append(p)
    return out


def get(name):
    for p in all():
        if p['name'] == name:
            return p
    return None


def _port(value):
    try:
        text = str(value).strip()
        port = int(text) if text else 22
    except ValueError:
        return 22
    return port if 0 < port < 65536 else 22


def save(profile):
    """Saves a profile (its password, when kept, in the credential store);
    the profile as saved, or None when the list could not be written (the
    terminal says why)."""
    p = dict(DEFAULT)
    p.update({k: profile[k] for k in FIELDS if k in profile})
    p['host'] = str(p['host'] or '').strip()
    p['name'] = str(p['name'] or '').strip() or p['host'] or 'server'
    p['port'] = _port(p['port'])
    p['save_password'] = bool(p['save_password'])
    if not p['save_password']:
        p['password'] = ''
    if p['password']:
        keyring.set(_secret(p['name']), p['password'])
    else:
        keyring.forget(_secret(p['name']))
    record = dict(p)
    record['password'] = ''
    kept = [r for r in _records() if not (isinstance(r, dict) and _name_of(r) == p['name'])]
    kept.append(record)
    if not appdata.save(STORE, {'list': kept}):
        return None
    return p


def remove(name):
    """Forgets a saved server; None when the list could not be written."""
    kept = [r for r in _records() if not (isinstance(r, dict) and _name_of(r) == name)]
    if not appdata.save(STORE, {'list': kept}):
        return None
    keyring.forget(_secret(name))
    return kept


def label(p):
    text = '%s@%s' % (p.get('user') or '?', p.get('host') or '?')
    port = _port(p.get('port') or 22)
    if port != 22:
        text += ':%d' % port
    return text


def connect(profile, password=None):
    p = dict(DEFAULT)
    p.update(profile)
    if password is None:
        password = p['password'] or None
    return sshclient.SSH(p['host'], _port(p['port'] or 22), p['user'], password=password,
                         key=p['key'] or None)


def needs_password(p):
    return not p.get('password') and not p.get('key')
