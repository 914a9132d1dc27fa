"""A real Secret Service for the credential-store tests: a private D-Bus
session bus with gnome-keyring-daemon on it, its login keyring created and
unlocked with a throw-away password. Nothing reaches the user's own session.
"""
import os
import shutil
import subprocess
import tempfile
import time

BUS_CONF = '''<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
'''


class SecretService:
    def __init__(self):
        # short: a socket path must fit in 108 bytes
        self.folder = tempfile.mkdtemp(prefix='vss')
        for d in ('home', 'run', 'data', 'config'):
            os.mkdir(os.path.join(self.folder, d), 0o700)
        conf = os.path.join(self.folder, 'bus.conf')
        with open(conf, 'w') as f:
            f.write(BUS_CONF % os.path.join(self.folder, 'bus'))
        self.bus = subprocess.Popen(['dbus-daemon', '--config-file=' + conf, '--nofork',
                                     '--print-address=1'], stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, text=True)
        self.env = {
            'DBUS_SESSION_BUS_ADDRESS': self.bus.stdout.readline().strip(),
            'HOME': os.path.join(self.folder, 'home'),
            'XDG_RUNTIME_DIR': os.path.join(self.folder, 'run'),
            'XDG_DATA_HOME': os.path.join(self.folder, 'data'),
            'XDG_CONFIG_HOME': os.path.join(self.folder, 'config'),
        }
        self.daemon = subprocess.Popen(
            ['gnome-keyring-daemon', '--foreground', '--unlock', '--components=secrets'],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=dict(os.environ, **self.env))
        self.daemon.stdin.write(b'throw-away')
        self.daemon.stdin.close()
        if not self._wait_for_name():
            self.stop()
            raise RuntimeError('gnome-keyring-daemon did not come up on the private bus')

    def _wait_for_name(self):
        for _ in range(400):
            r = subprocess.run(['dbus-send', '--session', '--print-reply',
                                '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
                                'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'],
                               capture_output=True, text=True, env=dict(os.environ, **self.env))
            if 'boolean true' in r.stdout:
                return True
            time.sleep(0.05)
        return False

    def lookup(self, key):
        """The secret stored under our attribute "key", or None."""
        r = subprocess.run(['secret-tool', 'lookup', 'key', key], capture_output=True, text=True,
                           env=dict(os.environ, **self.env))
        return r.stdout if r.returncode == 0 else None

    def stop(self):
        for p in (self.daemon, self.bus):
            p.terminate()
            p.wait(timeout=30)
        self.bus.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)
