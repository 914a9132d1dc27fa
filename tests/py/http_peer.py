"""Local HTTP and HTTPS servers for the request tests, on 127.0.0.1.

The server runs in Debian's own interpreter (this file as a script), so the
executable under test only talks to it over the loopback. It logs every
request (method, path, header pairs as sent, body) and every client that hung
up early as JSON lines, which `Peer` reads back. Paths:
  /ok        200, "hello world", Content-Length, text/plain
  /missing   404, "not here"
  /chunked   200 in three chunks, no Content-Length
  /stall     reads the request, answers nothing until the client goes away
  /half      headers and 5 of 10 body bytes, then nothing
  /badtype   200 with a Content-Type that is not UTF-8
  /echo      200 with the request body
  /big       200 with 300000 bytes
  /drip      200 with a Content-Length of 60, then one body byte every 0.5 s
  /huge      200 announcing 300 MiB, then nothing
  /go/<code>?<url>  a redirect with that status to the (unquoted) url
"""
import base64
import json
import os
import subprocess
import sys

SERVER_PYTHON = '/usr/bin/python3.11'


class Peer:
    """A server process; `url(path)` names a path on it."""

    def __init__(self, folder, cert=None):
        self.log = os.path.join(folder, 'peer-%d.log' % id(self))
        args = [SERVER_PYTHON, os.path.abspath(__file__), self.log] + list(cert or ())
        env = {k: v for k, v in os.environ.items() if k not in ('PYTHONPATH', 'PYTHONHOME')}
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True, env=env)
        self.port = int(self.proc.stdout.readline())
        self.scheme = 'https' if cert else 'http'

    def url(self, path):
        return '%s://127.0.0.1:%d%s' % (self.scheme, self.port, path)

    def _entries(self):
        try:
            with open(self.log) as f:
                return [json.loads(line) for line in f if line.endswith('\n')]
        except FileNotFoundError:
            return []

    @property
    def requests(self):
        out = []
        for e in self._entries():
            if 'method' in e:
                e['body'] = base64.b64decode(e['body'])
                e['headers'] = [tuple(h) for h in e['headers']]
                out.append(e)
        return out

    @property
    def hangups(self):
        return sum(1 for e in self._entries() if 'hangup' in e)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()


def self_signed(folder, names='IP:127.0.0.1,DNS:localhost'):
    """A certificate for `names`, made with openssl; (cert, key)."""
    cert, key = os.path.join(folder, 'cert.pem'), os.path.join(folder, 'key.pem')
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
                    '-subj', '/CN=vorpa test', '-addext', 'subjectAltName=' + names,
                    '-keyout', key, '-out', cert], check=True, capture_output=True)
    return cert, key


# ---------------------------------------------------------------------------
# The server side (run by Debian's interpreter)

def serve(log_path, cert=None, key=None):
    import http.server
    import select
    import ssl
    import threading
    import time

    lock = threading.Lock()

    def log(entry):
        with lock, open(log_path, 'a') as f:
            f.write(json.dumps(entry) + '\n')

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = 'HTTP/1.1'

        def log_message(self, *args):
            pass

        def _record(self):
            n = int(self.headers.get('Content-Length') or 0)
            body = self.rfile.read(n) if n else b''
            log({'method': self.command, 'path': self.path, 'headers': list(self.headers.items()),
                 'body': base64.b64encode(body).decode()})
            return body

        def _reply(self, status, body, ctype=b'text/plain'):
            self.send_response_only(status)
            self.send_header('Content-Type', ctype.decode('latin-1'))
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def _wait_for_hangup(self):
            while True:
                r, _, _ = select.select([self.connection], [], [], 0.02)
                if r and not self.connection.recv(256):
                    log({'hangup': self.path})
                    self.close_connection = True
                    return

        def do_any(self):
            body = self._record()
            path = self.path.split('?')[0]
            if path == '/ok':
                self._reply(200, b'hello world')
            elif path == '/missing':
                self._reply(404, b'not here')
            elif path == '/chunked':
                self.send_response_only(200)
                self.send_header('Transfer-Encoding', 'chunked')
                self.end_headers()
                for part in (b'one ', b'two ', b'three'):
                    self.wfile.write(b'%x\r\n%s\r\n' % (len(part), part))
                self.wfile.write(b'0\r\n\r\n')
            elif path == '/stall':
                self._wait_for_hangup()
            elif path == '/half':
                self.send_response_only(200)
                self.send_header('Content-Length', '10')
                self.end_headers()
                self.wfile.write(b'12345')
                self.wfile.flush()
                self._wait_for_hangup()
            elif path == '/badtype':
                self._reply(200, b'x', ctype=b'text/\xff\xfe')
            elif path.startswith('/echo'):
                self._reply(200, body)
            elif path == '/big':
                self._reply(200, b'z' * 300000)
            elif path == '/drip':
                self.send_response_only(200)
                self.send_header('Content-Length', '60')
                self.end_headers()
                for _ in range(60):
                    self.wfile.write(b'd')
                    self.wfile.flush()
                    time.sleep(0.5)
            elif path == '/huge':
                self.send_response_only(200)
                self.send_header('Content-Length', str(300 << 20))
                self.end_headers()
                self.wfile.flush()
                self._wait_for_hangup()
            elif path.startswith('/go/'):
                self.send_response_only(int(path[4:]))
                self.send_header('Location', self.path.split('?', 1)[1])
                self.send_header('Content-Length', '0')
                self.end_headers()
            else:
                self._reply(400, b'?')

        do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_any

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    if cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    serve(*sys.argv[1:])
