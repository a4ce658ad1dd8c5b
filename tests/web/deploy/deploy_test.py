#!/usr/bin/env python3
"""The shipped deployment files, tried for real.

nginx runs in the foreground with the shipped server blocks (programs/web/deploy/nginx.conf),
rendered with this test's ports and a throwaway self-signed certificate, in front of a real
ventora-web on a copy of the program folder; the checks go over HTTPS (and HTTP for the
redirect) as a browser would. The systemd unit is checked with systemd-analyze where it exists.

Usage: deploy_test.py PROGRAM_FOLDER DEPLOY_FOLDER
"""
import base64
import hashlib
import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = DEPLOY = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, what, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"{what} ended at once (exit status {process.returncode})")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} did not listen on port {port} within {seconds} s")


def copy_program(source, target):
    """A copy that ventora-web takes as its own folder (it finds its folder from its own path):
    the executables and pictures hard-linked, the settings and databases copied, since visits
    write to them."""
    def link_or_copy(src, dst):
        if os.path.basename(src).endswith(".ini") or os.sep + "data" + os.sep in src:
            return shutil.copy2(src, dst)
        try:
            os.link(src, dst)
        except OSError:
            shutil.copy2(src, dst)
        return dst
    shutil.copytree(source, target, copy_function=link_or_copy)


def render(text, replacements):
    """The shipped text with each (old, new, count) replaced; a line that is not there as
    expected stops the test, so the rendering never quietly tests something else."""
    for old, new, count in replacements:
        found = text.count(old)
        if found != count:
            raise AssertionError(f"nginx.conf holds {found} of {old!r}, expected {count}")
        text = text.replace(old, new)
    return text


class WebSocket:
    """The client side of RFC 6455, just enough for text messages."""
    GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

    def __init__(self, port, origin, context, extra=b""):
        raw = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock = context.wrap_socket(raw, server_hostname="127.0.0.1")
        key = base64.b64encode(os.urandom(16))
        self.sock.sendall(
            b"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
            b"Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n"
            b"Origin: %s\r\n%s\r\n" % (port, key, origin.encode(), extra))
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            head += chunk
        head, _, self.buffer = head.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.status = int(lines[0].split()[1]) if lines and len(lines[0].split()) > 1 else 0
        self.headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            self.headers[name.strip().lower()] = value.strip()
        self.accept_ok = self.headers.get("sec-websocket-accept", "").encode() == \
            base64.b64encode(hashlib.sha1(key + self.GUID).digest())

    def send(self, obj):
        payload = json.dumps(obj).encode()
        mask = os.urandom(4)
        head = bytes([0x81])
        if len(payload) < 126:
            head += bytes([0x80 | len(payload)])
        else:
            head += bytes([0x80 | 126]) + len(payload).to_bytes(2, "big")
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the connection closed")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def receive(self):
        """The next text message as an object; None when the server closed the socket."""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                length = int.from_bytes(self._read(2), "big")
            elif length == 127:
                length = int.from_bytes(self._read(8), "big")
            payload = self._read(length)
            opcode = first & 0x0F
            if opcode == 0x8:
                return None
            if opcode == 0x1:
                return json.loads(payload)

    def close(self):
        self.sock.close()


class NginxInFront(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("nginx") is None and not os.path.exists("/usr/sbin/nginx"):
            raise RuntimeError("nginx is not installed: scripts/install-deps.sh installs it")
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        cls.folder = tempfile.mkdtemp(prefix="ventora-deploy-")
        # nginx's workers run as nobody when the test runs as root; they read nothing here but
        # what the master opened, yet need the folder to pass through.
        os.chmod(cls.folder, 0o711)
        cls.processes = []
        try:
            cls._start(nginx)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def _start(cls, nginx):
        f = cls.folder
        copy_program(PROGRAM, os.path.join(f, "program"))
        cert, key = os.path.join(f, "cert.pem"), os.path.join(f, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        cls.cert = cert
        cls.web, cls.http, cls.https = free_port(), free_port(), free_port()

        with open(os.path.join(DEPLOY, "nginx.conf")) as shipped:
            site = render(shipped.read(), [
                ("listen 80;", f"listen 127.0.0.1:{cls.http};", 1),
                ("listen [::]:80;", "", 1),
                ("listen 443 ssl;", f"listen 127.0.0.1:{cls.https} ssl;", 1),
                ("listen [::]:443 ssl;", "", 1),
                ("/etc/letsencrypt/live/ventora.example.org/fullchain.pem", cert, 1),
                ("/etc/letsencrypt/live/ventora.example.org/privkey.pem", key, 1),
                ("http://127.0.0.1:8080;", f"http://127.0.0.1:{cls.web};", 2),
            ])
        with open(os.path.join(f, "site.conf"), "w") as out:
            out.write(site)
        temp = os.path.join(f, "temp")
        os.mkdir(temp)
        user = "user root;\n" if os.geteuid() == 0 else ""
        with open(os.path.join(f, "nginx.conf"), "w") as out:
            out.write(f"""{user}worker_processes 1;
pid {f}/nginx.pid;
error_log {f}/error.log;
events {{ worker_connections 128; }}
http {{
    access_log {f}/access.log;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    include {f}/site.conf;
}}
""")
        check = subprocess.run([nginx, "-t", "-p", f, "-c", f + "/nginx.conf", "-e",
                                f + "/error.log"], capture_output=True, text=True)
        if check.returncode != 0:
            raise AssertionError("nginx -t refuses the rendered configuration:\n" + check.stderr)

        cls.log = open(os.path.join(f, "ventora-web.log"), "w")
        web = subprocess.Popen([os.path.join(f, "program", "ventora-web"), "--listen",
                                f"127.0.0.1:{cls.web}"], stdout=cls.log, stderr=cls.log)
        cls.processes.append(web)
        wait_for_port(cls.web, web, "ventora-web")
        proxy = subprocess.Popen([nginx, "-p", f, "-c", f + "/nginx.conf", "-e",
                                  f + "/error.log", "-g", "daemon off;"],
                                 stdout=cls.log, stderr=cls.log)
        cls.processes.append(proxy)
        wait_for_port(cls.https, proxy, "nginx")

    @classmethod
    def tearDownClass(cls):
        for process in reversed(cls.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(15)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if hasattr(cls, "log"):
            cls.log.close()
        for name in ("ventora-web.log", "error.log"):
            path = os.path.join(cls.folder, name)
            if os.path.exists(path) and os.path.getsize(path) and cls.failed():
                with open(path, errors="replace") as log:
                    sys.stderr.write(f"--- {name}\n{log.read()[-4000:]}\n")
        shutil.rmtree(cls.folder, ignore_errors=True)

    failures = 0

    @classmethod
    def failed(cls):
        return cls.failures > 0

    def run(self, result=None):
        before = len(result.failures) + len(result.errors) if result else 0
        outcome = super().run(result)
        if result and len(result.failures) + len(result.errors) > before:
            type(self).failures += 1
        return outcome

    def tls(self):
        return ssl.create_default_context(cafile=self.cert)

    def origin(self):
        return f"https://127.0.0.1:{self.https}"

    def test_page_over_https(self):
        connection = http.client.HTTPSConnection("127.0.0.1", self.https, context=self.tls(),
                                                 timeout=10)
        for path in ("/", "/?login=P01&version=A", "/demo"):
            with self.subTest(path=path):
                connection.request("GET", path)
                answer = connection.getresponse()
                body = answer.read()
                self.assertEqual(answer.status, 200)
                self.assertTrue(body.lower().startswith(b"<!doctype html"), body[:80])
                self.assertIn("text/html", answer.getheader("Content-Type", ""))
                self.assertIn("max-age=", answer.getheader("Strict-Transport-Security", ""))
                connection.close()

    def test_plain_http_leads_to_https(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.http, timeout=10)
        connection.request("GET", "/?login=P01&version=A")
        answer = connection.getresponse()
        answer.read()
        connection.close()
        self.assertEqual(answer.status, 301)
        self.assertEqual(answer.getheader("Location"), "https://127.0.0.1/?login=P01&version=A")

    def test_a_request_body_is_kept_small(self):
        connection = http.client.HTTPSConnection("127.0.0.1", self.https, context=self.tls(),
                                                 timeout=10)
        connection.request("POST", "/", body=b"x" * 64 * 1024)
        answer = connection.getresponse()
        answer.read()
        self.assertEqual(answer.status, 413)

    def test_websocket_through_the_proxy(self):
        socket_ = WebSocket(self.https, self.origin(), self.tls())
        try:
            self.assertEqual(socket_.status, 101)
            self.assertTrue(socket_.accept_ok, "the upgrade's Sec-WebSocket-Accept is wrong")
            socket_.send({"t": "hello", "token": None, "page": "visit", "blocks": False,
                          "query": {}})
            welcome = socket_.receive()
            self.assertEqual(welcome.get("t"), "welcome", welcome)
            self.assertEqual(len(welcome.get("token", "")), 43)
            # The visit behind it answers through the proxy as well: the page's texts first,
            # then the whole frame.
            texts = socket_.receive()
            self.assertEqual(texts.get("t"), "texts", texts)
            frame = socket_.receive()
            self.assertEqual(frame.get("t"), "frame", frame)
            self.assertTrue(frame.get("full"))
        finally:
            socket_.close()

    def test_a_forged_forwarded_address_counts_for_nothing(self):
        # ventora-web counts new visits per address and believes the last entry of
        # X-Forwarded-For from a proxy on its computer: a browser that writes the header itself
        # must not get past that limit by naming a new address on each visit.
        forged = "203.0.113.9"
        socket_ = WebSocket(self.https, self.origin(), self.tls(),
                            b"X-Forwarded-For: %s\r\n" % forged.encode())
        try:
            self.assertEqual(socket_.status, 101)
            socket_.send({"t": "hello", "token": None, "page": "visit", "blocks": False,
                          "query": {}})
            self.assertEqual(socket_.receive().get("t"), "welcome")
        finally:
            socket_.close()
        self.log.flush()
        with open(self.log.name, errors="replace") as log:
            started = [line for line in log if " started (" in line]
        self.assertTrue(started, "ventora-web logged no visit started")
        self.assertNotIn(forged, started[-1])
        self.assertIn("from 127.0.0.1)", started[-1])

    def test_foreign_origins_are_refused_behind_the_proxy(self):
        # A page elsewhere that opens a socket to the study's address, as a cross-site page
        # would, and one that names the study's host on another port or none at all.
        for origin in ("https://evil.example", f"https://evil.example:{self.https}",
                       f"https://127.0.0.1:{self.http}", "https://127.0.0.1", "null"):
            with self.subTest(origin=origin):
                socket_ = WebSocket(self.https, origin, self.tls())
                try:
                    self.assertNotEqual(socket_.status, 101)
                finally:
                    socket_.close()


class SystemdUnit(unittest.TestCase):
    def test_unit_verifies(self):
        analyze = shutil.which("systemd-analyze")
        if analyze is None:
            self.skipTest("systemd-analyze is not installed")
        with tempfile.TemporaryDirectory() as folder:
            # The unit as it would stand with its program folder in place: verify looks for the
            # executable it starts.
            root = os.path.join(folder, "opt")
            for sub in ("data", "quillhold/data"):
                os.makedirs(os.path.join(root, sub))
            shutil.copy("/bin/true", os.path.join(root, "ventora-web"))
            with open(os.path.join(DEPLOY, "ventora-web.service")) as shipped:
                unit = shipped.read()
            self.assertIn("ExecStart=/opt/ventora/ventora-web --listen 127.0.0.1:8080", unit)
            path = os.path.join(folder, "ventora-web.service")
            with open(path, "w") as out:
                out.write(unit.replace("/opt/ventora", root))
            check = subprocess.run([analyze, "verify", path], capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stderr)
            self.assertEqual(check.stderr.strip(), "")


if __name__ == "__main__":
    PROGRAM, DEPLOY = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
