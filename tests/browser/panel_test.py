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


def png_colours(png):
    """The number of distinct colours of an 8-bit RGB or RGBA PNG."""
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
    colours = set()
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
        for i in range(0, stride, channels * 4):
            colours.add(bytes(line[i:i + 3]))
        previous = line
    return len(colours)


def check_screenshot(driver, path, must_show):
    png = driver.screenshot(path)
    colours = png_colours(png)
    if colours < 8:
        raise Failure("%s looks blank (%d colours)" % (path, colours))
    body = driver.text("body")
    for text in must_show:
        if text not in body:
            raise Failure("%s: the page does not show %r" % (path, text))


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
        started = subprocess.run([host, "serve", "--port", str(port)], env=environment,
                                 capture_output=True, text=True, timeout=60)
        if started.returncode != 0:
            raise Failure("serve failed: " + started.stdout + started.stderr)
        with open(os.path.join(root, "Run", "service.lock")) as f:
            service_pid = int(f.read().strip())
        with open(os.path.join(root, "Run", "token")) as f:
            token = f.read().strip()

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
        driver.go(panel + "#token=" + token)
        driver.wait_for("the integrations", lambda: driver.script(
            "return document.querySelectorAll('#integrations tbody tr').length === 3 &&"
            " [...document.querySelectorAll('#integrations img.icon')].every(i => !i.hidden && i.complete && i.naturalWidth > 0);"))
        if "token=" in driver.script("return location.href;"):
            raise Failure("the token stayed in the address")
        check_screenshot(driver, os.path.join(arguments.out, "integrations.png"),
                         ["Plate Hotel", "Tip Box Loader", "Labware Retriever"])

        def device_row(name):
            return driver.script(
                "return [...document.querySelectorAll('#devices tbody tr')].some(r => r.dataset.instance === arguments[0]);", name)

        for kind, name in [("Plate Hotel", "Hotel_1"), ("Tip Box Loader", "Tip Box Loader_1"),
                           ("Labware Retriever", "Labware Retriever_1")]:
            driver.click('#integrations tr[data-type="%s"] button.add' % kind)
            driver.wait_for(name + " in the device list", lambda: device_row(name))

        def result_shows(text):
            return lambda: text in (driver.text("#results") or "")

        # The plate hotel: setup edit, start-up, a command.
        driver.click('#devices tr[data-instance="Hotel_1"] button')
        driver.wait_for("the device pane", lambda: driver.text("#device-heading") == "Device Hotel_1")
        driver.type("#setup-edits", "Temperature=24")
        driver.click("#edit-setup")
        driver.wait_for("the edited setup", lambda: "<Temperature>24</Temperature>" in (driver.text("#setup-text") or ""))
        driver.click("#startup")
        driver.wait_for("the start-up", result_shows('startup: {"started":"Hotel_1"}'))
        driver.wait_for("the state", lambda: "started" in driver.text('#devices tr[data-instance="Hotel_1"]'))
        driver.type("#command1", "MoveToSlot")
        driver.type("#command2", "3")
        driver.click("#run")
        driver.wait_for("the command's result", result_shows('run MoveToSlot: {"result":0}'))

        # An error, where it happened, and its error action.
        driver.type("#command1", "NoSuchCommand")
        driver.click("#run")
        driver.wait_for("the error line", lambda: "unknown command 'NoSuchCommand'" in (driver.text("#device-error") or ""))
        driver.click("#error")
        driver.wait_for("the error action", lambda: "Error action" in (driver.text("#error-view") or ""))
        if "unknown command 'NoSuchCommand'" not in driver.text("#error-view"):
            raise Failure("the last error is not shown: " + driver.text("#error-view"))
        driver.wait_for("the failure event", lambda: "failure: run Hotel_1 NoSuchCommand" in (driver.text("#events") or ""))

        # The tip box loader: an assembly change cycle with a barcode.
        driver.click('#devices tr[data-instance="Tip Box Loader_1"] button')
        driver.wait_for("the loader's pane", lambda: driver.text("#device-heading") == "Device Tip Box Loader_1")
        driver.click("#startup")
        driver.wait_for("the loader's start-up", result_shows('startup: {"started":"Tip Box Loader_1"}'))
        driver.type("#assembly-argument", "A1")
        for operation, shows in [("load-commands", '"commands":['), ("load", 'load A1: {"result":0}'),
                                 ("is-empty", 'is-empty A1: {"empty":false}'),
                                 ("enable-barcode", 'enable-barcode A1: {"result":0}'),
                                 ("barcode", 'barcode A1: {"barcode":"'),
                                 ("prepare", 'prepare A1: {"result":0}'),
                                 ("unload", 'unload A1: {"result":0}')]:
            driver.click('#assembly-buttons button[data-operation="%s"]' % operation)
            driver.wait_for(operation, result_shows(shows))
        check_screenshot(driver, os.path.join(arguments.out, "devices.png"), DEVICES)

        # Save with the keyboard, then the audit trail and its verification.
        save = driver.find("#save")
        driver.call("POST", driver.s("/element/%s/value" % save), {"text": "\ue007"})
        driver.wait_for("the saved event", lambda: "saved: save" in (driver.text("#events") or ""))
        driver.wait_for("no unsaved changes", lambda: driver.text("#unsaved") == "")
        driver.click("#audit-verify")
        driver.wait_for("the verified chain", lambda: driver.text("#audit-chain") == "Chain intact")
        if "Temperature" not in driver.text("#audit"):
            raise Failure("the audit trail does not show the setup change")
        driver.wait_for("the toolbar strip", lambda: driver.script(
            "const i = document.getElementById('toolbar'); return !i.hidden && i.naturalWidth > 0;"))
        check_screenshot(driver, os.path.join(arguments.out, "audit.png"), ["Chain intact"] + DEVICES)

        # A wrong token shows the token form and does nothing.
        driver.script("sessionStorage.clear();")
        driver.go("about:blank")
        driver.go(panel + "#token=wrong")
        driver.wait_for("the token form", lambda: driver.script("return !document.getElementById('token-form').hidden;"))
        print("panel test passed; screenshots in " + arguments.out)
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
                os.kill(service_pid, signal.SIGTERM)
                for _ in range(200):
                    os.kill(service_pid, 0)
                    time.sleep(0.05)
            except ProcessLookupError:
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
