"""What the online-client tests share: the fake services over HTTPS and plain
http, settings kept in memory, and a frame loop that runs until `done`."""
import os

import pytest

import http_peer
import net
import service_fake
from test_net import frames  # noqa: F401


class MemoryPrefs:
    """The settings calls the clients make, kept in a dict; `saves` counts save()."""

    def __init__(self, **values):
        self.values = dict(values)
        self.saves = 0

    def get(self, key, fallback=None):
        return self.values.get(key, '' if key.startswith('world_') else fallback)

    def set(self, key, value):
        self.values[key] = value

    def save(self):
        self.saves += 1
        return True

    def wifi_supported(self):
        return False


@pytest.fixture(scope='session')
def cert(tmp_path_factory):
    return http_peer.self_signed(str(tmp_path_factory.mktemp('cert')))


@pytest.fixture(scope='session')
def services(tmp_path_factory, cert):
    f = service_fake.Fake(str(tmp_path_factory.mktemp('fake')), cert)
    yield f
    f.stop()


@pytest.fixture(scope='session')
def plain_services(tmp_path_factory):
    f = service_fake.Fake(str(tmp_path_factory.mktemp('plain')))
    yield f
    f.stop()


@pytest.fixture
def fake(services, plain_services, cert, monkeypatch):
    """The HTTPS fake, trusted, with no answers scripted and an empty log."""
    for name in ('http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'ALL_PROXY', 'all_proxy'):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv('VORPA_CA_FILE', cert[0])
    services.reset()
    plain_services.reset()
    return services


def settle():
    """Lets every live request finish."""
    frames(lambda: net.pending() == 0)


def called(start):
    """Runs start(done) and the frames until done is called; its arguments
    (one argument alone)."""
    got = []
    start(lambda *a: got.append(a))
    frames(lambda: got)
    settle()
    assert len(got) == 1
    return got[0][0] if len(got[0]) == 1 else got[0]


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(d, n), folder)
                  for d, _, names in os.walk(folder) for n in names)


PNG = b'\x89PNG\r\n\x1a\n' + b'\0' * 24
