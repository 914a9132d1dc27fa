"""A real OpenSSH server for the SSH tests, started without touching the system.

The server runs as an unprivileged test user that exists only inside a
private mount namespace: `unshare --mount` bind-mounts test-owned copies of
/etc/passwd, shadow and group (with the user added, and without the "tty"
group, so the server can hand over a pseudo-terminal it owns) and a
four-line /etc/pam.d/sshd over the real ones, then drops to the user with
setpriv and runs sshd in the foreground on 127.0.0.1 with its own host keys,
pid file and authorized keys. It is stopped by its pid; nothing of the system
changes. Needs root (as CI has) and openssh-server; `why_not()` says what is
missing.
"""
import atexit
import grp
import os
import shutil
import socket
import subprocess
import tempfile
import time

SSHD = '/usr/sbin/sshd'
USER = 'vorpatest'
PASSWORD = 'correct horse 7'

PAM = ('auth required pam_unix.so nullok\n'
       'account required pam_permit.so\n'
       'session required pam_permit.so\n'
       'password required pam_deny.so\n')


def why_not():
    """None when a peer can be started here, else the reason."""
    if os.geteuid() != 0:
        return 'the sshd peer needs root (to unshare a mount namespace)'
    for tool in (SSHD, shutil.which('unshare'), shutil.which('setpriv'),
                 shutil.which('ssh-keygen'), shutil.which('openssl')):
        if not tool or not os.path.exists(tool):
            return 'openssh-server, util-linux or openssl is missing'
    return None


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def _free_id():
    used = set()
    for name in ('/etc/passwd', '/etc/group'):
        with open(name) as f:
            used.update(int(ln.split(':')[2]) for ln in f if ln.count(':') >= 3)
    uid = 23456
    while uid in used:
        uid += 1
    return uid


def keygen(path, kind='rsa', bits=None, fmt=None, comment='vorpa test'):
    """Writes a private key (and path.pub); returns the private key's text."""
    args = ['ssh-keygen', '-q', '-t', kind, '-N', '', '-C', comment, '-f', path]
    if bits:
        args += ['-b', str(bits)]
    if fmt:
        args += ['-m', fmt]
    subprocess.run(args, check=True, stdin=subprocess.DEVNULL)
    with open(path) as f:
        return f.read()


_key_cache = {}


def _host_key(kind):
    # One set of host keys per test run: making a 3072-bit key takes a while.
    if kind not in _key_cache:
        folder = tempfile.mkdtemp(prefix='vsshkeys')
        atexit.register(shutil.rmtree, folder, True)
        path = os.path.join(folder, kind)
        keygen(path, kind, bits=3072 if kind == 'rsa' else None)
        _key_cache[kind] = path
    return _key_cache[kind]


class Peer:
    """One sshd. options: extra sshd_config lines as {name: value}.
    password: the test user's password ('' for an empty one)."""

    def __init__(self, options=None, password=PASSWORD, banner=None):
        self.folder = tempfile.mkdtemp(prefix='vssh')
        os.chmod(self.folder, 0o755)
        self.uid = _free_id()
        self.user = USER
        self.password = password
        self.home = os.path.join(self.folder, 'home')
        os.mkdir(self.home)
        os.chown(self.home, self.uid, self.uid)
        self.port = free_port()
        self.proc = None
        self._write_identity()
        self.host_keys = {}
        for kind in ('ed25519', 'rsa'):
            p = os.path.join(self.folder, 'host_' + kind)
            for suffix in ('', '.pub'):
                shutil.copy(_host_key(kind) + suffix, p + suffix)
            os.chown(p, self.uid, self.uid)
            os.chmod(p, 0o600)
            self.host_keys[kind] = p
        self.authorized = os.path.join(self.folder, 'authorized_keys')
        open(self.authorized, 'w').close()
        os.chmod(self.authorized, 0o644)
        self.config = os.path.join(self.folder, 'sshd_config')
        lines = {
            'ListenAddress': '127.0.0.1', 'Port': str(self.port),
            'HostKey': list(self.host_keys.values()),
            'PidFile': os.path.join(self.home, '.sshd.pid'),
            'AuthorizedKeysFile': self.authorized,
            'UsePAM': 'yes', 'KbdInteractiveAuthentication': 'yes',
            'PasswordAuthentication': 'yes', 'PubkeyAuthentication': 'yes',
            'StrictModes': 'no', 'PrintMotd': 'no', 'PrintLastLog': 'no',
            'PermitEmptyPasswords': 'no', 'Subsystem': 'sftp /usr/lib/openssh/sftp-server',
        }
        if banner is not None:
            p = os.path.join(self.folder, 'banner')
            with open(p, 'w') as f:
                f.write(banner)
            lines['Banner'] = p
        lines.update(options or {})
        with open(self.config, 'w') as f:
            for k, v in lines.items():
                for one in (v if isinstance(v, list) else [v]):
                    f.write('%s %s\n' % (k, one))
        self.log = os.path.join(self.folder, 'sshd.log')
        self._start()

    def _write_identity(self):
        def copy(src, extra, drop=None):
            with open('/etc/' + src) as f:
                keep = [ln for ln in f if not (drop and ln.split(':')[0] == drop)]
            dst = os.path.join(self.folder, src)
            with open(dst, 'w') as f:
                f.writelines(keep + [extra])
            return dst
        if self.password:
            hashed = subprocess.run(['openssl', 'passwd', '-6', '-stdin'], input=self.password,
                                    capture_output=True, text=True, check=True).stdout.strip()
        else:
            hashed = ''
        self.files = {
            '/etc/passwd': copy('passwd', '%s:x:%d:%d::%s:/bin/bash\n'
                                % (USER, self.uid, self.uid, self.home)),
            '/etc/group': copy('group', '%s:x:%d:\n' % (USER, self.uid), drop='tty'),
            '/etc/shadow': copy('shadow', '%s:%s:19000:0:99999:7:::\n' % (USER, hashed)),
        }
        pam = os.path.join(self.folder, 'pam_sshd')
        with open(pam, 'w') as f:
            f.write(PAM)
        self.files['/etc/pam.d/sshd'] = pam
        for p in self.files.values():
            os.chmod(p, 0o644)
        # pam_unix checks the password through the set-group-id unix_chkpwd
        os.chown(self.files['/etc/shadow'], 0, grp.getgrnam('shadow').gr_gid)
        os.chmod(self.files['/etc/shadow'], 0o640)

    def _start(self):
        mounts = ' && '.join('mount --bind %s %s' % (src, dst) for dst, src in self.files.items())
        script = '%s && exec setpriv --reuid=%d --regid=%d --clear-groups %s -D -e -f %s' % (
            mounts, self.uid, self.uid, SSHD, self.config)
        with open(self.log, 'w') as log:
            self.proc = subprocess.Popen(['unshare', '--mount', 'sh', '-c', script],
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError('sshd did not start: ' + self.log_text())
            try:
                with socket.create_connection(('127.0.0.1', self.port), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError('sshd did not listen: ' + self.log_text())

    def log_text(self):
        try:
            with open(self.log) as f:
                return f.read()
        except OSError:
            return ''

    def authorize(self, public_key_path):
        with open(public_key_path) as src, open(self.authorized, 'a') as dst:
            dst.write(src.read())

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None
        shutil.rmtree(self.folder, ignore_errors=True)
