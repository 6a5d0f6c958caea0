#!/usr/bin/env python3
"""The device panel in a real browser.

Lays out a host tree with the simulated integrations, starts
`integration-host serve` on a loopback port, and drives the panel in headless
Chromium through chromedriver (WebDriver over loopback): add the three
simulated devices, edit the plate hotel's setup, start it, run a command, an
assembly change cycle with a barcode, an error and its error action, save,
and verify the audit trail. Screenshots of the main views are written to the
output directory and checked to show the devices, not a blank page. Every
wait is bounded; the service, chromedriver and the browser are stopped at the
end whatever happened.

    panel_test.py --bin BUILD/bin --lib BUILD/lib --out DIR
"""

import argparse
import base64
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
import zlib

MODULES = ["SimulatedPlateHotel", "SimulatedTipBoxLoader", "SimulatedLabwareRetriever"]
DEVICES = ["Hotel_1", "Tip Box Loader_1", "Labware Retriever_1"]
WAIT_SECONDS = 20


class Failure(Exception):
    pass


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def lay_out_tree(root, bin_dir, lib_dir, environment):
    for sub in ["bin", "Integrations", "Registry", "Security", "Components"]:
        os.makedirs(os.path.join(root, sub))
    shutil.copy(os.path.join(bin_dir, "integration-host"), os.path.join(root, "bin"))
    shutil.copy(os.path.join(bin_dir, "UpdateIntegrationGUIDs"), os.path.join(root, "Integrations"))
    shutil.copy(os.path.join(lib_dir, "text_scanner.so"), os.path.join(root, "Components"))
    modules = [os.path.join(root, "Components", "text_scanner.so")]
    for module in MODULES:
        shutil.copy(os.path.join(lib_dir, module + ".so"), os.path.join(root, "Integrations"))
        modules.append(os.path.join(root, "Integrations", module + ".so"))
        for ending in ["_small.bmp", "_large.bmp"]:
            bitmap = os.path.join(lib_dir, module + ending)
            if os.path.exists(bitmap):
                shutil.copy(bitmap, os.path.join(root, "Integrations"))
    with open(os.path.join(root, "Security", "EnhancedSecurity.ini"), "w") as f:
        f.write("[EnhancedSecurity]\nEnabled=1\nMode=2\n")
    subprocess.run([os.path.join(bin_dir, "RegisterComponent")] + modules, env=environment,
                   check=True, stdout=subprocess.DEVNULL, timeout=60)


class WebDriver:
    """The few WebDriver commands the test needs, over loopback HTTP."""

    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.session = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=60) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            raise Failure("WebDriver %s %s: %s" % (method, path, error.read()[:500]))

    def start(self, user_data_dir):
        arguments = ["--headless", "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run",
                     "--user-data-dir=" + user_data_dir, "--window-size=1280,1600"]
        if os.geteuid() == 0:
            arguments.append("--no-sandbox")  # Chromium refuses to run as root otherwise
        capabilities = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": "/usr/bin/chromium", "args": arguments}}}}
        self.session = self.call("POST", "/session", capabilities)["sessionId"]

    def stop(self):
        if self.session:
            try:
                self.call("DELETE", "/session/" + self.session)
            except Exception:
                pass
            self.session = None

    def s(self, path):
        return "/session/%s%s" % (self.session, path)

    def go(self, url):
        self.call("POST", self.s("/url"), {"url": url})

    def script(self, source, *arguments):
        return self.call("POST", self.s("/execute/sync"), {"script": source, "args": list(arguments)})

    def find(self, css):
        found = self.call("POST", self.s("/element"), {"using": "css selector", "value": css})
        return list(found.values())[0]

    def click(self, css):
        self.call("POST", self.s("/element/%s/click" % self.find(css)), {})

    def type(self, css, text, clear=True):
        element = self.find(css)
        if clear:
            self.call("POST", self.s("/element/%s/clear" % element), {})
        self.call("POST", self.s("/element/%s/value" % element), {"text": text})

    def text(self, css):
        return self.script("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css)

    def screenshot(self, path):
        png = base64.b64decode(self.call("GET", self.s("/screenshot")))
        with open(path, "wb") as f:
            f.write(png)
        return png

    def wait_for(self, what, condition):
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            value = condition()
            if value:
                return value
            time.sleep(0.1)
        raise Failure("timed out waiting for " + what)


def png_rows(png):
    """The pixel rows of an 8-bit RGB or RGBA PNG, and its channel count."""
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        raise Failure("the screenshot is no PNG")
    at, idat, width, height, channels = 8, b"", 0, 0, 0
    while at < len(png):
        length = int.from_bytes(png[at:at + 4], "big")
        kind = png[at + 4:at + 8]
        data = png[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height = int.from_bytes(data[0:4], "big"), int.from_bytes(data[4:8], "big")
            if data[8] != 8 or data[9] not in (2, 6):
                raise Failure("unexpected screenshot format")
            channels = 3 if data[9] == 2 else 4
        elif kind == b"IDAT":
            idat += data
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    previous = bytearray(stride)
    rows = []
    for row in range(height):
        start = row * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(line))
        previous = line
    return rows, channels


def png_colours(png):
    """The number of distinct colours of a PNG (every fourth pixel counted)."""
    rows, channels = png_rows(png)
    colours = set()
    for line in rows:
        for i in range(0, len(line), channels * 4):
            colours.add(line[i:i + 3])
    return len(colours)


def magenta_pixels(png):
    """How many pixels of a PNG show the bitmaps' key colour, pure magenta."""
    rows, channels = png_rows(png)
    count = 0
    for line in rows:
        for i in range(0, len(line), channels):
            if line[i] == 255 and line[i + 1] == 0 and line[i + 2] == 255:
                count += 1
    return count


def check_screenshot(driver, path, must_show):
    png = driver.screenshot(path)
    colours = png_colours(png)
    if colours < 8:
        raise Failure("%s looks blank (%d colours)" % (path, colours))
    body = driver.text("body")
    for text in must_show:
        if text not in body:
            raise Failure("%s: the page does not show %r" % (path, text))
    return png


def start_service(host, port, root, environment):
    """Starts the service in the background; its process id and token."""
    started = subprocess.run([host, "serve", "--port", str(port)], env=environment,
                             capture_output=True, text=True, timeout=60)
    if started.returncode != 0:
        raise Failure("serve failed: " + started.stdout + started.stderr)
    with open(os.path.join(root, "Run", "service.lock")) as f:
        pid = int(f.read().strip())
    with open(os.path.join(root, "Run", "token")) as f:
        return pid, f.read().strip()


def api_get(port, token, path):
    """A resource of the service's API as JSON, or None when it answers an error."""
    request = urllib.request.Request("http://127.0.0.1:%d/api/v1/%s" % (port, path),
                                     headers={"Authorization": "Bearer " + token})
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            return json.loads(response.read())
    except urllib.error.HTTPError:
        return None


def api_post(port, token, path, body):
    """Sends one change to the service's API; its JSON reply."""
    request = urllib.request.Request("http://127.0.0.1:%d/api/v1/%s" % (port, path), method=path == "save" and "POST" or "PUT",
                                     data=json.dumps(body).encode(),
                                     headers={"Authorization": "Bearer " + token,
                                              "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as response:
        return json.loads(response.read())


def stop_service(pid):
    """Stops the service and waits (bounded) until it has gone."""
    try:
        os.kill(pid, signal.SIGTERM)
        for _ in range(200):
            os.kill(pid, 0)
            time.sleep(0.05)
    except ProcessLookupError:
        return
    raise Failure("the service did not stop")


# Every time the panel shows: ISO 8601 in UTC, to the second.
UTC_TIME = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"


def run(arguments):
    work = tempfile.mkdtemp(prefix="panel-test-")
    root = os.path.join(work, "host")
    environment = dict(os.environ,
                       INTEGRATIONS_COM_REGISTRY=os.path.join(root, "Registry"),
                       ORQEXTAPP_SETTINGS=os.path.join(root, "Security", "EnhancedSecurity.ini"),
                       PORTKIT_SERIAL_PORTS="/dev/ttyS0,/dev/ttyS1",
                       SIMULATED_INTEGRATIONS_INTERACTIVE="0")
    environment.pop("SIMULATED_INTEGRATIONS_STATE", None)
    host = os.path.join(root, "bin", "integration-host")
    service_pid = None
    chromedriver = None
    driver = None
    try:
        lay_out_tree(root, arguments.bin, arguments.lib, environment)
        port = free_port()
        service_pid, token = start_service(host, port, root, environment)

        driver_port = free_port()
        chromedriver = subprocess.Popen(["/usr/bin/chromedriver", "--port=%d" % driver_port,
                                         "--allowed-ips=127.0.0.1"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        driver = WebDriver(driver_port)

        def ready():
            try:
                return driver.call("GET", "/status").get("ready")
            except Exception:
                return False
        driver.wait_for("chromedriver", ready)
        driver.start(os.path.join(work, "profile"))

        panel = "http://127.0.0.1:%d/" % port

        def shown(css):
            return driver.script("const e = document.querySelector(arguments[0]);"
                                 " return !!e && !e.hidden && e.getClientRects().length > 0;", css)

        # Without a token: a styled prompt, and the status stops saying "Connecting…".
        driver.go(panel)
        driver.wait_for("the token prompt", lambda: shown("#token-form"))
        driver.wait_for("the refusal in the status",
                        lambda: driver.text("#service-status") == "Not connected: the service refused the token")
        if driver.script("const s = getComputedStyle(document.getElementById('token-overlay'));"
                         " return s.position + ' ' + getComputedStyle(document.getElementById('token-form')).borderRadius;") != "fixed 8px":
            raise Failure("the token prompt is not styled as a dialog")
        check_screenshot(driver, os.path.join(arguments.out, "token.png"), ["Connect to the service"])
        # A token given to the open tab in its address connects it.
        driver.script("location.hash = '#token=' + arguments[0];", token)
        driver.wait_for("the integrations", lambda: driver.script(
            "return document.querySelectorAll('#integrations tbody tr').length === 3 &&"
            " [...document.querySelectorAll('#integrations img.icon')].every(i => !i.hidden && i.complete && i.naturalWidth > 0);"))
        if "token=" in driver.script("return location.href;"):
            raise Failure("the token stayed in the address")
        if shown("#token-form") or shown("#banner"):
            raise Failure("the token prompt or the stopped banner stayed after the token was given")
        # The icons keep their shape and lose the key colour: some pixels are
        # transparent, none is magenta, and the screenshot shows no magenta.
        keyed = driver.script("""
            return [...document.querySelectorAll('#integrations img.icon')].map(i => {
              const c = document.createElement('canvas');
              c.width = i.naturalWidth; c.height = i.naturalHeight;
              const g = c.getContext('2d'); g.drawImage(i, 0, 0);
              const d = g.getImageData(0, 0, c.width, c.height).data;
              let clear = 0, magenta = 0;
              for (let p = 0; p < d.length; p += 4) {
                if (d[p + 3] === 0) clear++;
                else if (d[p] === 255 && d[p + 1] === 0 && d[p + 2] === 255) magenta++;
              }
              return [clear, magenta];
            });""")
        if not keyed or any(magenta for _, magenta in keyed) or not any(clear for clear, _ in keyed):
            raise Failure("the icons keep their key colour: (transparent, magenta) pixels %r" % keyed)
        png = check_screenshot(driver, os.path.join(arguments.out, "integrations.png"),
                               ["Plate Hotel", "Tip Box Loader", "Labware Retriever"])
        if magenta_pixels(png):
            raise Failure("integrations.png shows %d magenta pixels" % magenta_pixels(png))

        def card(name):
            return '#devices .card[data-instance="%s"]' % name

        def give_command(command, second):
            if shown("#command-choice-label"):
                driver.script("const c = document.getElementById('command-choice'); c.value = arguments[0];"
                              " c.dispatchEvent(new Event('change'));", command)
                if driver.script("return document.getElementById('command-choice').value;") != command:
                    raise Failure("the command list does not offer " + command)
            else:
                driver.type("#command1", command)
            driver.type("#command2", second)
            driver.click("#run")

        # Adding: the hotel with a deck plate typed beside its connection.
        driver.type('#integrations tr[data-type="Plate Hotel"] input.deck', "Bay 7")
        for kind, name in [("Plate Hotel", "Hotel_1"), ("Tip Box Loader", "Tip Box Loader_1"),
                           ("Labware Retriever", "Labware Retriever_1")]:
            driver.click('#integrations tr[data-type="%s"] button.add' % kind)
            driver.wait_for(name + " in the device cards", lambda: shown(card(name)))
        if "Bay 7" not in driver.text(card("Hotel_1")):
            raise Failure("the deck plate given at the add is not on the card: " + driver.text(card("Hotel_1")))
        # The unsaved changes are listed with who made them: the panel.
        driver.wait_for("the pending changes", lambda: 'add "Plate Hotel"' in (driver.text("#pending") or ""))
        if "— panel, 20" not in driver.text("#pending"):
            raise Failure("the pending changes do not name the panel: " + driver.text("#pending"))

        def result_shows(text):
            return lambda: text in (driver.text("#results") or "")

        def state_of(name):
            return driver.script("const c = document.querySelector(arguments[0]); return c ? c.dataset.state : null;", card(name))

        # Whatever the page shows while calls run is recorded: every state a
        # card took, and every text of the busy line in the header.
        driver.script("""
            window.seen = { states: [], busy: [] };
            new MutationObserver((records) => {
              for (const r of records) for (const n of r.addedNodes) {
                if (n.dataset && n.dataset.state) window.seen.states.push(n.dataset.instance + '=' + n.dataset.state);
              }
              const b = document.getElementById('busy');
              if (!b.hidden) window.seen.busy.push(b.textContent);
            }).observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });""")

        # The plate hotel: setup edit, start-up, a command.
        driver.click(card("Hotel_1") + " button.open")
        driver.wait_for("the device pane", lambda: driver.text("#device-heading") == "Device Hotel_1")
        driver.type("#setup-edits", "Temperature=24")
        driver.click("#edit-setup")
        driver.wait_for("the edited setup", lambda: "<Temperature>24</Temperature>" in (driver.text("#setup-text") or ""))
        driver.click("#startup")
        driver.wait_for("the start-up", result_shows('startup: {"started":"Hotel_1"}'))
        driver.wait_for("the state", lambda: state_of("Hotel_1") == "started")
        # The command: a list of what the component names, or free text when
        # it names nothing; the panel offers exactly what the service answers.
        named = api_get(port, token, "devices/Hotel_1/commands")
        if named is None:
            raise Failure("the simulated plate hotel names no commands")
        expected = [line.split("\t")[0] for line in named["controlData"].split("\n") if line.strip()]

        def offered():
            return driver.script("return document.getElementById('command-choice-label').hidden ? null :"
                                 " [...document.getElementById('command-choice').options].map(o => o.value);")
        driver.wait_for("the commands %r offered" % expected,
                        lambda: offered() == expected and shown("#command-choice-label") != shown("#command1-label"))
        driver.script("const c = document.getElementById('command-choice'); c.value = 'MoveToSlot';"
                      " c.dispatchEvent(new Event('change'));")
        if not driver.script("return document.getElementById('command2').placeholder;"):
            raise Failure("the chosen command's argument has no hint")
        give_command("MoveToSlot", "3")
        driver.wait_for("the command's result", result_shows('run MoveToSlot: {"result":0}'))
        driver.wait_for("the card's last result", lambda: "run MoveToSlot" in driver.text(card("Hotel_1") + " .last-result"))
        driver.wait_for("the busy state seen during the run",
                        lambda: "Hotel_1=busy" in driver.script("return window.seen.states;"))

        # An error: said once, where it happened; the answers are named
        # buttons, and showing the last error leaves the failure line.
        give_command("MoveToSlot", "99")
        driver.wait_for("the error line", lambda: "not '99'" in (driver.text("#device-error") or ""))
        line = driver.text("#device-error")
        if line.count("not '99'") != 1:
            raise Failure("the error line repeats itself: " + line)
        driver.wait_for("the error card", lambda: state_of("Hotel_1") == "error" and
                        "Error: answer needed" in driver.text(card("Hotel_1")))
        driver.wait_for("the answers", lambda: driver.script(
            "return [...document.querySelectorAll('#error-answers button')].map(b => b.textContent + (b.disabled ? '-' : '+')).join(' ');")
            == "Retry+ Skip+ Abort+")
        driver.click("#error")
        driver.wait_for("the error action", lambda: "Last error" in (driver.text("#error-view") or ""))
        view = driver.text("#error-view")
        if "not '99'" not in view or "Error action" not in view:
            raise Failure("the last error is not shown: " + view)
        if "Error actionAbort" not in view:
            raise Failure("the error action is not named: " + view)
        if "not '99'" not in (driver.text("#device-error") or ""):
            raise Failure("showing the last error cleared the failure line")
        driver.wait_for("the failure event", lambda: "failure: run Hotel_1 MoveToSlot 99" in (driver.text("#events") or ""))
        check_screenshot(driver, os.path.join(arguments.out, "error.png"),
                         ["The last operation failed", "Retry", "Skip", "Abort", "Error: answer needed"])
        driver.click('#error-answers button[data-answer="skip"]')
        driver.wait_for("the skipped failure", lambda: state_of("Hotel_1") == "started" and shown("#error-panel") is False)
        driver.wait_for("the answer's event", lambda: "answered skip: run Hotel_1 MoveToSlot 99" in (driver.text("#events") or ""))

        # The tip box loader: run before its start-up fails with retry and
        # abort offered; started, Retry runs the command again.
        driver.click(card("Tip Box Loader_1") + " button.open")
        driver.wait_for("the loader's pane", lambda: driver.text("#device-heading") == "Device Tip Box Loader_1")
        give_command("Home", "")
        driver.wait_for("the loader's answers", lambda: driver.script(
            "return [...document.querySelectorAll('#error-answers button')].map(b => b.textContent + (b.disabled ? '-' : '+')).join(' ');")
            == "Retry+ Skip- Abort+")
        if driver.script("return document.querySelector('#error-answers button.recommended').dataset.answer;") != "retry":
            raise Failure("the recommended answer is not marked")
        driver.click("#startup")
        driver.wait_for("the loader's start-up", result_shows('startup: {"started":"Tip Box Loader_1"}'))
        # Once the start-up's events have passed, the card still waits for the answer.
        driver.wait_for("the loader still in error after its start-up",
                        lambda: not driver.script("return Object.keys(state.busy).length;")
                        and state_of("Tip Box Loader_1") == "error")
        driver.click('#error-answers button[data-answer="retry"]')
        driver.wait_for("the retried command", result_shows('Retry: {"answered":"retry"'))
        driver.wait_for("the loader started", lambda: state_of("Tip Box Loader_1") == "started")
        driver.type("#assembly-argument", "A1")
        for operation, shows in [("load-commands", '"commands":['), ("load", 'load A1: {"result":0}'),
                                 ("is-empty", 'is-empty A1: {"empty":false}'),
                                 ("enable-barcode", 'enable-barcode A1: {"result":0}'),
                                 ("barcode", 'barcode A1: {"barcode":"'),
                                 ("prepare", 'prepare A1: {"result":0}'),
                                 ("unload", 'unload A1: {"result":0}')]:
            driver.click('#assembly-buttons button[data-operation="%s"]' % operation)
            driver.wait_for(operation, result_shows(shows))
        png = check_screenshot(driver, os.path.join(arguments.out, "devices.png"), DEVICES)
        if magenta_pixels(png):
            raise Failure("devices.png shows %d magenta pixels" % magenta_pixels(png))
        busy = driver.script("return window.seen.busy;")
        internal = [text for text in busy if any(word in text for word in ("bitmap", "list", "show ", "answer "))]
        if internal:
            raise Failure("the header named internal calls: %r" % internal)

        # Save with the keyboard, then the audit trail and its verification.
        save = driver.find("#save")
        driver.call("POST", driver.s("/element/%s/value" % save), {"text": "\ue007"})
        driver.wait_for("the saved event", lambda: "saved: save" in (driver.text("#events") or ""))
        driver.wait_for("no unsaved changes", lambda: driver.text("#unsaved") == "" and driver.text("#pending") == "")
        driver.click("#audit-verify")
        try:
            driver.wait_for("the verified chain", lambda: driver.text("#audit-chain").startswith("Chain intact (verified 20"))
        except Failure:
            raise Failure("the chain is not shown intact: %r %r" % (driver.text("#audit-chain"), driver.text("#audit-error")))
        if "Temperature" not in driver.text("#audit"):
            raise Failure("the audit trail does not show the setup change")
        if "answered with retry" not in driver.text("#audit"):
            raise Failure("the audit trail does not show the answer")
        driver.wait_for("the toolbar strip", lambda: driver.script(
            "const i = document.getElementById('toolbar'); return !i.hidden && i.naturalWidth > 0;"))
        driver.script("document.getElementById('audit-section').scrollIntoView();")
        png = check_screenshot(driver, os.path.join(arguments.out, "audit.png"), ["Chain intact"] + DEVICES)
        if magenta_pixels(png):
            raise Failure("audit.png shows %d magenta pixels" % magenta_pixels(png))

        # The audit view's filters: a device, a kind; each row shown passes them.
        def audit_rows():
            return driver.script("return [...document.querySelectorAll('#audit tbody tr')].map("
                                 "r => [...r.cells].map(c => c.textContent));")
        # Enough changes, each saved, for the view to need more than one page.
        for bay in range(10):
            api_post(port, token, "devices/Hotel_1/deck", {"value": "Bay %d" % (20 + bay)})
            api_post(port, token, "save", {})
        driver.click("#audit-refresh")
        # Pages of 25, the newest first: as many as the service's view holds.
        total = len(api_get(port, token, "audit")["records"])
        pages = max(1, -(-total // 25))
        driver.wait_for("the first page", lambda: driver.text("#audit-page") == "Page 1 of %d" % pages)
        first = audit_rows()
        if len(first) != min(25, total) or int(first[0][0]) < int(first[-1][0]):
            raise Failure("page 1 shows %d records, not the newest %d first" % (len(first), min(25, total)))
        if pages > 1:
            driver.click("#audit-next")
            driver.wait_for("the second page", lambda: driver.text("#audit-page") == "Page 2 of %d" % pages)
            # The page's label can change before its rows are drawn: the rows
            # are waited for, and must follow page 1's.
            def second_page_follows():
                rows = audit_rows()
                return bool(rows) and int(rows[0][0]) < int(first[-1][0])
            try:
                driver.wait_for("page 2's rows", second_page_follows)
            except Failure:
                raise Failure("page 2 does not follow page 1")
            driver.click("#audit-previous")
            driver.wait_for("the first page again", lambda: driver.text("#audit-page") == "Page 1 of %d" % pages)
        # Restated records are folded, and shown, marked, on request.
        if "folded" not in (driver.text("#audit-folded") or ""):
            raise Failure("the view does not say that it folded restated records")
        every = len(api_get(port, token, "audit?all=true")["records"])
        driver.click("#audit-all")
        driver.wait_for("every record", lambda: driver.text("#audit-page") == "Page 1 of %d" % max(1, -(-every // 25))
                        and driver.script("return document.querySelectorAll('#audit tr.restated').length > 0;"))
        driver.click("#audit-all")
        driver.wait_for("the folded view again", lambda: driver.text("#audit-page") == "Page 1 of %d" % pages
                        and not driver.script("return document.querySelectorAll('#audit tr.restated').length;"))
        everything = len(audit_rows())
        driver.type("#audit-device", "Tip Box Loader_1")
        driver.click("#audit-refresh")
        try:
            driver.wait_for("the device filter", lambda: 0 < len(audit_rows()) < everything)
        except Failure:
            raise Failure("the device filter shows %d of %d records (%r)"
                          % (len(audit_rows()), everything, driver.text("#audit-error")))
        if not all("Tip Box Loader_1" in row[4] for row in audit_rows()):
            raise Failure("the device filter shows other records: %r" % audit_rows())
        driver.type("#audit-device", "")
        driver.script("const k = document.getElementById('audit-kind'); k.value = 'saved';"
                      " k.dispatchEvent(new Event('change'));")
        driver.wait_for("the kind filter", lambda: audit_rows() and all(row[2] == "saved" for row in audit_rows()))
        driver.script("const k = document.getElementById('audit-kind'); k.value = '';"
                      " k.dispatchEvent(new Event('change'));")
        driver.wait_for("every kind again", lambda: len(audit_rows()) == everything)

        # One form of time everywhere.
        times = driver.script(
            "return [...document.querySelectorAll('#results li, #events li')].map(l => l.textContent)"
            ".concat([...document.querySelectorAll('#audit tbody tr')].map(r => r.cells[1].textContent))"
            ".concat([...document.querySelectorAll('#devices .last-result')].map(d => d.textContent).filter(t => t !== '(none yet)'));")
        bad = [text for text in times if not re.match(UTC_TIME, text)]
        if not times or bad:
            raise Failure("times not in the one form: %r" % bad[:5])

        if shown("#banner"):
            raise Failure("the stopped banner shows while the service runs")
        # The service stops: a banner says so; it comes back with a new token,
        # the panel asks for it, and a token in the address reconnects the tab.
        stop_service(service_pid)
        service_pid = None
        driver.wait_for("the stopped banner", lambda: shown("#banner"))
        if "Service stopped" not in driver.text("#banner"):
            raise Failure("the banner does not say the service stopped: " + driver.text("#banner"))
        if not driver.script("const r = document.getElementById('banner').getBoundingClientRect();"
                             " return r.top >= 0 && r.bottom <= innerHeight && window.scrollY > 0;"):
            raise Failure("the stopped banner is not in view on a scrolled page")
        check_screenshot(driver, os.path.join(arguments.out, "stopped.png"), ["Service stopped"])
        service_pid, token = start_service(host, port, root, environment)
        driver.wait_for("the prompt for the new token", lambda: shown("#token-form") and not shown("#banner"))
        if "Connecting" in driver.text("#service-status"):
            raise Failure("the status still says Connecting after the refusal")
        driver.script("location.hash = '#token=' + arguments[0];", token)
        driver.wait_for("the reconnected panel", lambda: driver.text("#service-status").startswith("Connected")
                        and not shown("#token-form") and shown(card("Hotel_1")))
        print("panel test passed (audit view of %d records in %d pages); screenshots in %s"
              % (total, pages, arguments.out))
        return 0
    finally:
        if driver:
            driver.stop()
        if chromedriver:
            chromedriver.terminate()
            try:
                chromedriver.wait(timeout=10)
            except subprocess.TimeoutExpired:
                chromedriver.kill()
        if service_pid:
            try:
                stop_service(service_pid)
            except Failure:
                pass
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--lib", required=True)
    parser.add_argument("--out", required=True)
    arguments = parser.parse_args()
    os.makedirs(arguments.out, exist_ok=True)
    try:
        return run(arguments)
    except Failure as failure:
        print("panel test failed: %s" % failure, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
