"""Shared set-up of the cases for the window's browser features: the loopback tools application on
the reporting service's origin, the recording desktop handler, and key presses through xdotool."""
import subprocess
import time

from rig import servers
from rig.harness import ProgramCase
from rig.webapp_tools import DesktopHandler, ToolsApp


class ToolsCase(ProgramCase):
    needs = {"reporting"}
    timeout = 150

    def before_launch(self):
        _ca, pem, key = self.rig.certificates()
        self.app = ToolsApp()
        self.reporting = servers.LoopbackServer(port=self.config["reporting_port"], certificate=(pem, key),
                                                routes=self.app.routes())
        self.addCleanup(self.reporting.stop)
        self.desktop = DesktopHandler(self.rig)

    # --- helpers -------------------------------------------------------------------------------

    def url(self, path):
        return f"{self.reporting.origin}{path}"

    def open_page(self, path):
        self.session.navigate(self.url(path))
        self.wait_for_url(self.url(path))

    def wait_for_url(self, url, timeout=20.0):
        def there():
            href, ready, _origin = self.rig.page_state()
            return href == url and ready == "complete"
        self.session.wait_for(there, timeout=timeout, what=url)

    def heading(self):
        return self.session.execute("const h = document.getElementById('heading'); return h && h.textContent")

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.rig.env, check=True, capture_output=True, text=True,
                              timeout=20).stdout

    def focus_window(self):
        """There is no window manager: give the main window the keyboard focus directly."""
        xid = self.rig.main_window().xid
        self.xdotool("windowfocus", "--sync", str(xid))
        return xid

    def keys(self, *combos):
        self.focus_window()
        for combo in combos:
            self.xdotool("key", "--clearmodifiers", combo)
            time.sleep(0.15)

    def click_in_page(self, element_id):
        """Starts what a click on the element starts, without waiting for a load (a download has none)."""
        self.session.execute("document.getElementById(arguments[0]).click()", element_id)
