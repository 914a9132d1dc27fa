"""A stand-in for the five online services, on 127.0.0.1, for the client tests.

Run by Debian's own interpreter (this file as a script) like http_peer, over
HTTPS with a certificate from `http_peer.self_signed` (the client trusts it
through VORPA_CA_FILE), or over plain http when given none. Every request is
logged (method, path, raw query, headers, body). Answers are scripted per
case with `Fake.answer(path, ...)`: a status and JSON or bytes, a stall (no
answer until the client gives up) or a drop mid-body. A known route that is
not scripted answers 200 with "{}"; any other path 404, so a client that asks
the wrong path sees it.
"""
import base64
import json
import os
import re
import subprocess
import sys

SERVER_PYTHON = '/usr/bin/python3.11'

ROUTES = [
    # the sharing service
    ('POST', r'/api/world/(register|login|logout|icons|about|chat|kv|upload|admin/upload)'),
    ('GET', r'/api/world/(files|mine|me|chat|kv|kv/all)'),
    ('GET', r'/api/world/person/[^/]+'),
    ('GET', r'/api/world/item/\d+(/icon|/shot|/download)?'),
    ('POST', r'/api/world/item/\d+/(icon|shot)'),
    ('DELETE', r'/api/world/item/\d+'),
    # the assistant
    ('POST', r'/api/friend/generate'),
    ('GET', r'/api/friend/(art|apps/[^/]+)'),
    ('GET', r'/health'),
    # the update host
    ('GET', r'/latest\.json'),
    ('GET', r'/files/.+'),
    # the art search service
    ('GET', r'/api/assets/search'),
    ('POST', r'/api/assets/(pngs|glbs)'),
    # the sketch library
    ('GET', r'/api/uvoboardworld/files'),
    ('GET', r'/sketch/.+'),
]


class Fake:
    """The server process; `url` is its base URL."""

    def __init__(self, folder, cert=None):
        tag = '%d' % id(self)
        self.log = os.path.join(folder, 'fake-%s.log' % tag)
        self.script = os.path.join(folder, 'fake-%s.json' % tag)
        self._answers = {}
        self._write()
        args = [SERVER_PYTHON, os.path.abspath(__file__), self.log, self.script] + list(cert or ())
        env = {k: v for k, v in os.environ.items() if k not in ('PYTHONPATH', 'PYTHONHOME')}
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True, env=env)
        self.port = int(self.proc.stdout.readline())
        self.url = '%s://127.0.0.1:%d' % ('https' if cert else 'http', self.port)

    def _write(self):
        tmp = self.script + '.tmp'
        with open(tmp, 'w') as f:
            json.dump(self._answers, f)
        os.replace(tmp, self.script)

    def answer(self, path, status=200, json_body=None, body=None, ctype=None, stall=False,
               drop=False):
        """Scripts the answers for path: each call adds one, used in turn;
        the last one stays."""
        if json_body is not None:
            body, ctype = json.dumps(json_body).encode(), ctype or 'application/json'
        a = {'status': status, 'body': base64.b64encode(body or b'').decode(),
             'ctype': ctype or 'application/octet-stream', 'stall': stall, 'drop': drop}
        self._answers.setdefault(path, []).append(a)
        self._write()

    def reset(self):
        self._answers = {}
        self._write()
        open(self.log, 'w').close()

    @property
    def requests(self):
        try:
            with open(self.log) as f:
                lines = [json.loads(line) for line in f if line.endswith('\n')]
        except FileNotFoundError:
            return []
        for e in lines:
            e['body'] = base64.b64decode(e['body'])
            e['headers'] = {k.lower(): v for k, v in e['headers']}
        return lines

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


# ---------------------------------------------------------------------------
# The server side (run by Debian's interpreter)

def serve(log_path, script_path, cert=None, key=None):
    import http.server
    import select
    import socket
    import ssl
    import threading

    lock = threading.Lock()
    used = {}

    def scripted(path):
        with open(script_path) as f:
            answers = json.load(f).get(path)
        if not answers:
            return None
        with lock:
            n = used.get(path, 0)
            used[path] = n + 1
        return answers[min(n, len(answers) - 1)]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = 'HTTP/1.1'

        def log_message(self, *args):
            pass

        def _wait_for_hangup(self):
            while True:
                r, _, _ = select.select([self.connection], [], [], 0.02)
                if r:
                    try:
                        if not self.connection.recv(256):
                            break
                    except OSError:
                        break
            self.close_connection = True

        def do_any(self):
            n = int(self.headers.get('Content-Length') or 0)
            body = self.rfile.read(n) if n else b''
            path, _, query = self.path.partition('?')
            with lock, open(log_path, 'a') as f:
                f.write(json.dumps({'method': self.command, 'path': path, 'query': query,
                                    'headers': list(self.headers.items()),
                                    'body': base64.b64encode(body).decode()}) + '\n')
            a = scripted(path)
            if a is None:
                known = any(m == self.command and re.fullmatch(p, path) for m, p in ROUTES)
                a = {'status': 200 if known else 404, 'ctype': 'application/json',
                     'body': base64.b64encode(b'{}' if known else b'{"detail": "no such route"}')
                     .decode(), 'stall': False, 'drop': False}
            if a['stall']:
                return self._wait_for_hangup()
            data = base64.b64decode(a['body'])
            self.send_response_only(a['status'])
            self.send_header('Content-Type', a['ctype'])
            self.send_header('Content-Length', str(len(data) * 2 if a['drop'] else len(data)))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            if a['drop']:
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)

        do_GET = do_POST = do_PUT = do_DELETE = do_any

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    if cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)

    def orphaned():
        # Stops by itself when the tests that started it are gone.
        import time
        parent = os.getppid()
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)
    threading.Thread(target=orphaned, daemon=True).start()
    server.serve_forever()


if __name__ == '__main__':
    serve(*sys.argv[1:])
