"""What the browser tests stand on: a copy of the program folder with fresh databases, the
server ventora-web started from it, Chromium driven through WebDriver, and a WebSocket client
that speaks the framing itself, for the messages no page would send.

The page marks every window with data-form (the form's name), every control with data-name and
data-index, and every message box with data-message; the tests find what they click by those.
"""

import base64
import csv
import io
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
PROGRAM = Path(os.environ.get("VENTORA_PROGRAM_DIR", SOURCE / "build" / "program"))
ARTIFACTS = Path(os.environ.get("VENTORA_WEB_ARTIFACTS",
                                SOURCE / "build" / "tests" / "web" / "artifacts"))
TOOL = Path(os.environ.get("VENTORA_WEB_TEST_TOOL",
                           SOURCE / "build" / "tests" / "web" / "web_test_tool"))
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"

# Generous, for a busy two-core machine; every wait ends as soon as its condition holds.
START_TIMEOUT = 60   # the server, a browser, the splash screen
WINDOW_TIMEOUT = 15  # a window that a click or a key opens or closes
YEAR_TIMEOUT = 60    # a year at the sample's own timers, from the submission to its cost


def missing_tools():
    """What the browser tests need and this machine lacks."""
    out = [path for path in (CHROMIUM, CHROMEDRIVER) if not os.access(path, os.X_OK)]
    try:
        import selenium  # noqa: F401
    except ImportError:
        out.append("python3-selenium")
    return out


class Timeout(AssertionError):
    pass


def wait_for(condition, timeout, what, interval=0.1):
    """Polls until `condition` returns something true and returns it; fails naming `what`."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # a page between two frames, a file being written
            last_error = error
        if time.monotonic() > deadline:
            raise Timeout(f"waited {timeout} s for {what}" +
                          (f" (last error: {last_error})" if last_error else ""))
        time.sleep(interval)


def soon(condition, timeout=2):
    """Whether `condition` holds within a moment."""
    try:
        return bool(wait_for(condition, timeout, "a moment", interval=0.05))
    except Timeout:
        return False


# ---- The program folder -------------------------------------------------------------------

def _hard_link_or_copy(source, target):
    # Only the programs are linked: they are never written. Anything a test may write (the
    # settings, above all) is a copy of its own, or writing it would change the build's file.
    if not os.access(source, os.X_OK) or os.path.basename(source).endswith(".ini"):
        shutil.copy2(source, target)
        return
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


class ProgramCopy:
    """build/program in a temporary folder, with databases of its own made by the tool's init.

    The programs find their folder from their executable's path, so the executables are real
    files of the copy (hard links where the file system allows); the pictures are only read and
    stay where the build drew them."""

    def __init__(self):
        if not (PROGRAM / "ventora-web").exists():
            raise AssertionError(f"{PROGRAM}/ventora-web is missing: build the program first")
        self.folder = Path(tempfile.mkdtemp(prefix="ventora-webtest-"))

        def leave_out(folder, names):
            # Databases, their logs, claims and password files are made afresh below.
            out = {n for n in names if ".db" in n or n.endswith(".log")}
            if Path(folder) == PROGRAM:
                out.add("Images")
            return out

        # What the copy must never change: the build's own settings hold the only keys of its
        # databases.
        self.originals = {p: p.read_bytes() for p in (PROGRAM / "ventora.ini",
                                                      PROGRAM / "quillhold" / "ventora.ini")}
        shutil.copytree(PROGRAM, self.folder, symlinks=True, ignore=leave_out,
                        copy_function=_hard_link_or_copy, dirs_exist_ok=True)
        os.symlink(PROGRAM / "Images", self.folder / "Images")
        for folder, database, demo in ((self.folder, "data/Tarnwell.db", False),
                                       (self.folder / "quillhold", "data/TarnwellDemo.db", True)):
            (folder / "data").mkdir(parents=True, exist_ok=True)
            settings = folder / "ventora.ini"
            # init gives a new database a new key and never replaces one: the copied settings
            # lose the build's key first.
            kept = [line for line in settings.read_text().splitlines()
                    if not line.startswith("DatabasePassword")]
            # A new file, never the one the copy was made of.
            settings.unlink()
            settings.write_text("\n".join(kept) + "\n")
            settings.chmod(0o600)
            self.admin("--settings", str(settings), "init", *(["--demo"] if demo else []),
                       str(folder / database))
        self.database = self.folder / "data" / "Tarnwell.db"
        self.demo_database = self.folder / "quillhold" / "data" / "TarnwellDemo.db"
        self.settings = self.folder / "ventora.ini"
        self.experimenter_password = Path(str(self.database) + ".experimenter-password") \
            .read_text().strip()

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)
        for path, before in self.originals.items():
            if path.read_bytes() != before:
                raise AssertionError(f"the test changed the build's {path}")

    def admin(self, *arguments, check=True):
        done = subprocess.run([str(self.folder / "ventora-admin"), *arguments], cwd=self.folder,
                              capture_output=True, text=True, timeout=120)
        if check and done.returncode != 0:
            raise AssertionError(f"ventora-admin {' '.join(arguments)} failed "
                                 f"({done.returncode}): {done.stderr.strip()}")
        return done

    def exec(self, sql, database=None):
        """Changes the configuration (the tool's query only reads)."""
        done = subprocess.run([str(TOOL), "exec", str(self.settings),
                               str(database or self.database), sql],
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise AssertionError(f"{sql}: {done.stderr.strip()}")

    def query(self, sql, database=None):
        """The rows of a read-only query, as the tool prints them (CSV), as dicts of text."""
        # The demonstration's database has the key of its own folder's settings.
        demo = database is not None and Path(database) == self.demo_database
        settings = ["--settings", str(self.folder / "quillhold" / "ventora.ini")] if demo else []
        done = self.admin(*settings, "query", "--db", str(database or self.database), sql)
        return list(csv.DictReader(io.StringIO(done.stdout)))

    def count(self, sql, database=None):
        return int(self.query(f"SELECT COUNT(*) AS n FROM ({sql})", database)[0]["n"])

    def table_counts(self, database=None):
        return {t: self.count(f"SELECT * FROM {t}", database)
                for t in ("datSubject", "datExperimentTrials", "datTrialSummary",
                          "datUserTimesSummary", "datQuestionnaire")}

    def snapshot_database(self, target):
        """A byte copy of the experiment database (with its log) under another name."""
        for suffix in ("", "-wal"):
            source = Path(str(self.database) + suffix)
            if source.exists():
                shutil.copy2(source, str(target) + suffix)

    def play_reference(self, database, version, login, decisions):
        """The same decisions played by the desktop program's window and engine, headless."""
        done = subprocess.run([str(TOOL), "play", str(self.settings), str(database), version,
                               login, *[f"{f},{d}" for f, d in decisions]],
                              capture_output=True, text=True, timeout=300)
        if done.returncode != 0:
            raise AssertionError(f"the reference run failed: {done.stderr.strip()}")
        return float(re.search(r"earnings (\S+)", done.stdout).group(1))

    def processes(self, name=None):
        """Processes running an executable of the copy (by name), found through /proc."""
        mine = str(self.folder) + "/"
        out = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    first = f.read().split(b"\0")[0].decode(errors="replace")
                with open(f"/proc/{entry}/stat") as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            if state == "Z":
                continue
            if first.startswith(mine) and (name is None or first.endswith("/" + name)):
                out.append(int(entry))
        return out

    def visits(self):
        return self.processes("ventora-web-visit")


# ---- The server ----------------------------------------------------------------------------

class WebServer:
    """ventora-web from the copy, on a port the system picks."""

    def __init__(self, copy, *arguments):
        self.copy = copy
        self.out_path = copy.folder / "ventora-web.out"
        self.err_path = copy.folder / "ventora-web.err"
        runtime = copy.folder / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        environment = dict(os.environ, XDG_RUNTIME_DIR=str(runtime), QT_QPA_PLATFORM="offscreen")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(
                [str(copy.folder / "ventora-web"), "--listen", "127.0.0.1:0", *arguments],
                stdout=out, stderr=err, stdin=subprocess.DEVNULL, cwd=copy.folder,
                env=environment, start_new_session=True)
        self.exit_code = None

        def port():
            if self.process.poll() is not None:
                raise AssertionError(f"ventora-web exited with {self.process.returncode}: "
                                     f"{self.errors()}")
            found = re.search(r"listening on \S*?:(\d+)", self.output() + self.errors())
            return int(found.group(1)) if found else None

        self.port = wait_for(port, START_TIMEOUT, "ventora-web's \"listening on\" line")
        self.origin = f"http://127.0.0.1:{self.port}"

    def output(self):
        return self.out_path.read_text(errors="replace")

    def errors(self):
        return self.err_path.read_text(errors="replace")

    def url(self, path="/"):
        return self.origin + path

    def stop(self):
        """SIGTERM, as a shutdown sends it; returns the exit code."""
        if self.exit_code is None:
            if self.process.poll() is None:
                self.process.send_signal(signal.SIGTERM)
            try:
                self.exit_code = self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
                self.exit_code = "still running 30 s after SIGTERM"
        return self.exit_code


# ---- The browser ---------------------------------------------------------------------------

# Every WebSocket the page opens is kept where a test can reach it, to drop the connection as a
# network would; installed before the page's own script runs.
KEEP_SOCKETS = """
(() => {
  const Native = window.WebSocket;
  window.__ventoraSockets = [];
  class Kept extends Native {
    constructor(...args) { super(...args); window.__ventoraSockets.push(this); }
  }
  window.WebSocket = Kept;
})();
"""

# What the page shows, for the tests: the shown windows, their controls and the message box.
DESCRIBE = """
const shown = e => { const r = e.getBoundingClientRect();
  const s = getComputedStyle(e);
  return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.display !== 'none'; };
const forms = [...document.querySelectorAll('[data-form]')].filter(shown).map(f => {
  const r = f.getBoundingClientRect();
  return {name: f.dataset.form, left: r.left, top: r.top, right: r.right, bottom: r.bottom};
});
const boxes = [...document.querySelectorAll('[data-message]')].filter(shown);
const screen = document.getElementById('screen');
return {forms: forms,
        message: boxes.length ? boxes[boxes.length - 1].innerText : null,
        screen: screen && !screen.hidden ? screen.innerText : null,
        notice: (() => { const n = document.getElementById('notice');
                         return n && !n.hidden ? n.innerText : null; })(),
        width: window.innerWidth, height: window.innerHeight};
"""


class Browser:
    """Headless Chromium with a profile of its own and a viewport of the given size."""

    def __init__(self, width, height, artifacts, label):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        self.width, self.height = width, height
        self.artifacts = artifacts
        self.label = label
        self.shots = 0
        self.profile = tempfile.mkdtemp(prefix="ventora-webtest-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        options.add_argument("--headless=new")
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
        options.add_argument(f"--user-data-dir={self.profile}")
        options.add_argument(f"--window-size={width},{height}")
        options.add_argument("--disable-dev-shm-usage")
        options.add_argument("--no-first-run")
        options.add_argument("--disable-popup-blocking")
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.driver.set_page_load_timeout(START_TIMEOUT)
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                    {"source": KEEP_SOCKETS})
        self._fit_viewport()

    def _fit_viewport(self):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": self.width, "height": self.height, "deviceScaleFactor": 1,
            "mobile": False})

    def quit(self):
        try:
            self.driver.quit()
        except Exception:
            pass
        shutil.rmtree(self.profile, ignore_errors=True)

    # -- looking

    def open(self, url):
        self.driver.get(url)

    def describe(self):
        return self.driver.execute_script(DESCRIBE)

    def shown_forms(self):
        return [f["name"] for f in self.describe()["forms"]]

    def shows(self, form):
        return form in self.shown_forms()

    def wait_form(self, form, timeout=WINDOW_TIMEOUT):
        wait_for(lambda: self.shows(form), timeout,
                 f"the window {form} in {self.label} (shown: {self.safe_describe()})")

    def wait_gone(self, form, timeout=WINDOW_TIMEOUT):
        wait_for(lambda: not self.shows(form), timeout,
                 f"the window {form} to close in {self.label}")

    def message(self):
        return self.describe()["message"]

    def wait_message(self, contains="", timeout=WINDOW_TIMEOUT):
        return wait_for(lambda: (self.message() or "\0").find(contains) >= 0 and self.message(),
                        timeout, f"a message box with \"{contains}\" in {self.label} "
                                 f"(shown: {self.safe_describe()})")

    def safe_describe(self):
        try:
            return json.dumps(self.describe())[:600]
        except Exception as error:
            return f"<no description: {error}>"

    def control(self, form, name, index=None):
        selector = f'[data-form="{form}"] [data-name="{name}"]'
        if index is not None:
            selector += f'[data-index="{index}"]'
        # In one script: the page may draw the control anew between two calls.
        found = self.driver.execute_script(
            "for (const e of document.querySelectorAll(arguments[0])) {"
            "  const r = e.getBoundingClientRect();"
            "  if (r.width > 0 && r.height > 0) return e; }"
            "return null;", selector)
        if found is None:
            raise AssertionError(f"no control {name} shown on {form} in {self.label}")
        return found

    def text(self, form, name, index=None):
        element = self.control(form, name, index)
        return self.driver.execute_script(
            "const e = arguments[0]; const i = e.matches('input,textarea,select') ? e : "
            "e.querySelector('input,textarea,select');"
            "return i ? i.value : e.innerText;", element)

    def enabled(self, form, name, index=None):
        element = self.control(form, name, index)
        return self.driver.execute_script(
            "const e = arguments[0]; const i = e.matches('input,textarea,select,button') ? e : "
            "e.querySelector('input,textarea,select,button');"
            "return !(e.getAttribute('aria-disabled') === 'true' || (i && i.disabled));",
            element)

    def focused(self):
        return self.driver.execute_script(
            "const e = document.activeElement; const c = e && e.closest('[data-name]');"
            "return c ? [c.closest('[data-form]')?.dataset.form, c.dataset.name] : null;")

    def selection(self):
        """The selection in the focused box as (start, end)."""
        found = self.driver.execute_script(
            "const e = document.activeElement;"
            "return e && 'selectionStart' in e ? [e.selectionStart, e.selectionEnd] : null;")
        return tuple(found) if found else None

    # -- doing

    def select_all(self):
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        ActionChains(self.driver).key_down(Keys.CONTROL).send_keys("a").key_up(Keys.CONTROL) \
            .perform()

    def click(self, form, name, index=None):
        from selenium.common.exceptions import StaleElementReferenceException
        from selenium.webdriver.common.action_chains import ActionChains
        for attempt in range(3):
            try:
                ActionChains(self.driver).move_to_element(self.control(form, name, index)) \
                    .click().perform()
                return
            except StaleElementReferenceException:
                if attempt == 2:
                    raise

    def keys(self, *keys):
        """Keys as a person types them, to whatever has the focus."""
        from selenium.webdriver.common.action_chains import ActionChains
        chain = ActionChains(self.driver)
        for key in keys:
            chain.send_keys(key)
        chain.perform()

    def message_in_front(self):
        """Whether the message box's buttons are what a click on them would reach."""
        return self.driver.execute_script(
            "const boxes = [...document.querySelectorAll('[data-message]')];"
            "const box = boxes[boxes.length - 1]; if (!box) return false;"
            "return [...box.querySelectorAll('button')].every(b => {"
            "  const r = b.getBoundingClientRect();"
            "  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
            "  return hit && b.contains(hit); });")

    def close_demonstration(self):
        from selenium.webdriver.common.by import By
        self.driver.find_element(By.CSS_SELECTOR, ".demo-panel button.close").click()

    def answer(self, button):
        """Clicks a button of the message box by its caption (OK, Yes, No)."""
        from selenium.webdriver.common.by import By
        boxes = [b for b in self.driver.find_elements(By.CSS_SELECTOR, "[data-message]")
                 if b.is_displayed()]
        if not boxes:
            raise AssertionError(f"no message box in {self.label} to answer {button}")
        for element in boxes[-1].find_elements(By.CSS_SELECTOR, "button"):
            if element.text.strip().replace("&", "").lower() == button.lower():
                element.click()
                return
        raise AssertionError(f"the message box has no button {button}: {boxes[-1].text}")

    def sockets(self, script):
        return self.driver.execute_script(
            "return (window.__ventoraSockets || [])" + script)

    def screenshot(self, name):
        self.artifacts.mkdir(parents=True, exist_ok=True)
        self.shots += 1
        path = self.artifacts / f"{self.width}x{self.height}-{name}.png"
        self.driver.save_screenshot(str(path))
        return path


# ---- A WebSocket client of our own ---------------------------------------------------------

class HandshakeRefused(Exception):
    def __init__(self, status, head):
        super().__init__(f"the upgrade was answered {status}")
        self.status = status
        self.head = head


class RawSocket:
    """RFC 6455 framing over a plain socket: it sends whatever a test wants, valid or not."""

    def __init__(self, port, origin, path="/ws", timeout=10):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buffer = b""
        key = base64.b64encode(os.urandom(16)).decode()
        request = (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                   f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                   f"Sec-WebSocket-Version: 13\r\n")
        if origin is not None:
            request += f"Origin: {origin}\r\n"
        self.sock.sendall((request + "\r\n").encode())
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            self.buffer += chunk
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        status = head.split(b"\r\n")[0].decode(errors="replace")
        parts = status.split()
        code = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        if code != 101:
            self.sock.close()
            raise HandshakeRefused(code, head.decode(errors="replace"))
        self.closed = False

    def send_frame(self, opcode, payload, fin=True):
        header = bytes([(0x80 if fin else 0) | opcode])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def send(self, message):
        """A text frame: a dict goes as JSON, a str as it is."""
        text = message if isinstance(message, str) else json.dumps(message)
        self.send_frame(1, text.encode())

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("the server closed the connection")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def receive(self, timeout=10):
        """The next whole message as (opcode, bytes); a close frame closes the socket."""
        self.sock.settimeout(timeout)
        message, first_opcode = b"", None
        while True:
            b0, b1 = self._read(2)
            opcode, fin = b0 & 0x0F, b0 & 0x80
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            mask = self._read(4) if b1 & 0x80 else None
            payload = self._read(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            if opcode == 9:  # ping
                self.send_frame(10, payload)
                continue
            if opcode == 10:
                continue
            if opcode == 8:
                self.closed = True
                return 8, payload
            if first_opcode is None:
                first_opcode = opcode
            message += payload
            if fin:
                return first_opcode, message

    def json(self, timeout=10):
        """The next text message as a dict, or {"t": "closed"} when the server closed."""
        try:
            opcode, payload = self.receive(timeout)
        except socket.timeout:
            raise
        except (ConnectionError, OSError):
            self.closed = True
            return {"t": "closed"}
        if opcode == 8:
            return {"t": "closed", "code": struct.unpack(">H", payload[:2])[0]
                    if len(payload) >= 2 else None}
        return json.loads(payload.decode())

    def until(self, kinds, timeout=15):
        """Messages up to the first whose type is one of `kinds`; returns (that one, all)."""
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Timeout(f"no message of type {kinds} within {timeout} s; got "
                              f"{[m.get('t') for m in seen]}")
            try:
                message = self.json(left)
            except socket.timeout:
                continue
            seen.append(message)
            if message.get("t") in kinds:
                return message, seen

    def close(self):
        try:
            if not self.closed:
                self.send_frame(8, struct.pack(">H", 1000))
        except OSError:
            pass
        self.sock.close()
        self.closed = True


class VisitState:
    """The shown state of a visit put together from its frames, as the page keeps it."""

    def __init__(self):
        self.forms = {}      # id -> form, its controls merged from every frame
        self.stack = []
        self.focus = None
        self.message = None
        self.full_frames = 0

    def apply(self, frame):
        if frame.get("full"):
            self.full_frames += 1
        for form in frame.get("forms", []):
            known = self.forms.setdefault(form["id"], {"controls": {}})
            controls = known["controls"]
            controls.update(form.get("controls", {}))
            for gone in form.get("removed", []):
                controls.pop(gone, None)
            known.update({k: v for k, v in form.items() if k not in ("controls", "removed")})
        self.stack = frame.get("stack", self.stack)
        if "focus" in frame:
            self.focus = frame["focus"]
        if "message" in frame:
            self.message = frame["message"]

    def form_id(self, name):
        for id, form in self.forms.items():
            if form.get("name") == name:
                return id
        return None

    def active(self):
        return self.forms[self.stack[-1]]["name"] if self.stack else None

    def control(self, form, name, index=-1):
        """The id of a control, whether its form is shown or not."""
        form_id = self.form_id(form)
        if form_id is None:
            raise AssertionError(f"no frame has told of the form {form}")
        for id, control in self.forms[form_id]["controls"].items():
            if control.get("n") == name and control.get("i", -1) == index:
                return id
        raise AssertionError(f"the form {form} has no control {name}({index})")

    def props(self, form, name, index=-1):
        return self.forms[self.form_id(form)]["controls"][self.control(form, name, index)]
