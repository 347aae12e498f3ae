"""The page set in Debian's Chromium (the engine of the Windows web view), driven through chromedriver:
the pages come from a loopback HTTP server of the page set as the build packs it, and a stand-in for
the host's command bridge answers the load step as the launcher would."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from . import pages, servers, webdriver
from .harness import _free_port, _stop_group, load_config

VIEWPORT = (1200, 800)  # the launcher's client area

# Put on every page before its own scripts, as the host puts its bridge there. `stored` is the
# account record that load_account_data answers, or null for "no access data".
_BRIDGE_STAND_IN = """
(() => {
  const stored = %s;
  window.ravelin = {
    invoke(command) {
      if (command !== "load_account_data") return Promise.resolve(true);
      return stored ? Promise.resolve(stored) : Promise.reject("Config file not found");
    }
  };
})();
"""


class PageServer:
    """The page set over plain HTTP on 127.0.0.1, each path with its page-table content type."""

    def __init__(self, config):
        routes = {}
        for path, file in pages.page_files(config).items():
            body, kind = pages.read(file), pages.expected_type(path)
            routes[path] = lambda h, _q, body=body, kind=kind: servers.reply(h, 200, body, kind)
        self.server = servers.LoopbackServer(routes=routes)

    def url(self, path):
        return self.server.origin + path

    def stop(self):
        self.server.stop()


class ChromiumCase(unittest.TestCase):
    """Base of the Chromium cases: a headless Chromium with the launcher's viewport, and the server."""

    needs = {"chromium"}
    timeout = 120

    def setUp(self):
        self.config = load_config()
        self.tmp = tempfile.mkdtemp(prefix="ravelin-chromium-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.pages = PageServer(self.config)
        self.addCleanup(self.pages.stop)
        port = _free_port()
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["HOME"] = self.tmp
        with open(os.path.join(self.tmp, "chromedriver.log"), "w") as log:
            proc = subprocess.Popen([self.config["chromedriver"], f"--port={port}"], env=env, stdout=log,
                                    stderr=subprocess.STDOUT, start_new_session=True)
        self.addCleanup(_stop_group, proc)
        driver = webdriver.Driver(f"http://127.0.0.1:{port}")
        driver.wait_ready()
        args = ["--headless=new", "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                "--force-device-scale-factor=1", f"--window-size={VIEWPORT[0]},{VIEWPORT[1]}",
                f"--user-data-dir={os.path.join(self.tmp, 'profile')}", "--lang=de"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        self.session = driver.new_session({"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": self.config["chromium"], "args": args}}})
        self.addCleanup(self.session.delete)
        self.session.set_timeouts(script_ms=60000, page_load_ms=60000)
        self.viewport(*VIEWPORT)

    # --- DevTools protocol -------------------------------------------------------------------

    def cdp(self, command, **params):
        return self.session._cmd("POST", "/goog/cdp/execute", {"cmd": command, "params": params})

    def viewport(self, width, height):
        self.cdp("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                 mobile=False)

    def forced_colors(self, active):
        """Windows' contrast themes, as Chromium emulates them: forced colours with the system palette."""
        self.cdp("Emulation.setEmulatedMedia", features=[{"name": "forced-colors",
                                                          "value": "active" if active else "none"}])

    def accessible_node(self, selector):
        """Chromium's accessibility node of the element: the source of what UI Automation reports."""
        doc = self.cdp("DOM.getDocument", depth=0)
        node = self.cdp("DOM.querySelector", nodeId=doc["root"]["nodeId"], selector=selector)
        nodes = self.cdp("Accessibility.getPartialAXTree", nodeId=node["nodeId"], fetchRelatives=False)["nodes"]
        found = nodes[0]
        props = {p["name"]: p["value"].get("value") for p in found.get("properties", [])}
        return found["role"]["value"], found.get("name", {}).get("value"), props

    # --- pages ---------------------------------------------------------------------------------

    def open(self, path, stored):
        """Shows the page at `path`; the stand-in bridge answers the load step with `stored`
        (a [customer, password] record) or rejects it (None), and the step has ended."""
        if getattr(self, "_bridge_script", None):
            self.cdp("Page.removeScriptToEvaluateOnNewDocument", identifier=self._bridge_script)
        self._bridge_script = self.cdp("Page.addScriptToEvaluateOnNewDocument",
                                       source=_BRIDGE_STAND_IN % json.dumps(stored))["identifier"]
        self.session.navigate(self.pages.url(path))
        self.session.wait_for(lambda: self.session.execute("return document.readyState") == "complete",
                              what=path)
        # The load step answers at once; give its promise a turn of the event loop.
        time.sleep(0.2)
