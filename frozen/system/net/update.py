"""Updates: the update host's version manifest, and downloading a build.

`check(done)` reads ORIGIN + "/latest.json" and tells whether it names a newer
version than the running build's. `download(manifest, done)` fetches the
build for this machine into a fresh private folder; this build installs
nothing, so nothing downloaded is ever run.
"""
import os
import sys
import tempfile

import net
import ui
import worldnet

# No update host of ours exists yet; ".invalid" never resolves.
ORIGIN = 'https://update.vorpa2.invalid'

CHECK_MS = 20000
DOWNLOAD_MS = 300000
FILE = 'vorpa2-update.zip'
NO_PARSE = 'the manifest did not parse'


def mine():
    """The running build's version, or an empty text."""
    return worldnet.built_on()


def _outcome(r):
    out = {'ok': False, 'newer': False, 'latest': '', 'mine': mine(), 'manifest': None,
           'error': None}
    if not r.ok:
        out['error'] = r.error or 'HTTP %s' % (r.status,)
        return out
    try:
        manifest = r.json()
    except ValueError:
        manifest = None
    if not isinstance(manifest, dict):
        out['error'] = NO_PARSE
        return out
    latest = manifest.get('version')
    latest = latest if isinstance(latest, str) else ''
    a, b = ui.version_tuple(latest), ui.version_tuple(out['mine'])
    out.update(ok=True, latest=latest, manifest=manifest, newer=bool(a and b and a > b))
    return out


def check(done):
    """done({ok, newer, latest, mine, manifest, error})."""
    def finished(r):
        done(_outcome(r))
    return net.get(ORIGIN + '/latest.json', done=finished, timeout_ms=CHECK_MS)


def target():
    """The manifest's key for this build."""
    if sys.platform == 'darwin':
        return 'desktop'
    if sys.platform == 'win32':
        return 'windows'
    return 'linux-' + os.uname().machine


def zip_url(manifest):
    """The URL of this build's download, or None."""
    targets = manifest.get('targets') if isinstance(manifest, dict) else None
    entry = targets.get(target()) if isinstance(targets, dict) else None
    name = entry.get('file') if isinstance(entry, dict) else None
    if not isinstance(name, str) or not name:
        return None
    return ORIGIN + '/' + name


def download(manifest, done):
    """Downloads this build's file into a new private folder (the request's
    `into`); done(request). ValueError when the manifest has none for us."""
    url = zip_url(manifest)
    if url is None:
        raise ValueError('no download for target %r' % (target(),))
    # A folder of our own: a fixed name in the shared temporary folder could
    # be a link planted there, or another instance's download.
    try:
        folder = tempfile.mkdtemp(prefix='vorpa2-update-')
    except OSError as e:
        r = worldnet._Refused('cannot make a folder for the download: %s' % (e,))
        done(r)
        return r

    def finished(r):
        if not r.ok:
            try:
                os.rmdir(folder)
            except OSError:
                pass
        done(r)
    return net.get(url, done=finished, timeout_ms=DOWNLOAD_MS, into=folder + '/' + FILE)
