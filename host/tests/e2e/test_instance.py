"""One running copy per session: a second start brings the running window to the front and ends with
status 0 before it checks for updates; without a session bus the program starts as always."""
import os
import subprocess
import time

from rig import servers
from rig.harness import PRODUCT_NAME, ProgramCase
from rig.update import manifest

ARCHIVE_PATH = "/zelk-native/never-fetched.zip"


class SecondStart(ProgramCase):
    needs = {"update"}
    timeout = 180

    def before_launch(self):
        # An update server that offers nothing newer: every check is one request and no question.
        self.rig.trust_test_ca()
        _ca, pem, key = self.rig.certificates()
        port = self.config["update_port"]
        body = manifest(self.config["version"], f"https://127.0.0.1:{port}{ARCHIVE_PATH}", "unused")
        self.server = servers.LoopbackServer(port=port, certificate=(pem, key))
        self.server.routes[self.config["update_path"]] = lambda h, q: servers.reply(h, 200, body, "application/json")
        self.addCleanup(self.server.stop)

    def update_checks(self):
        return len(self.server.requests_for(self.config["update_path"]))

    def wait_for_update_checks(self, count, timeout=30.0):
        deadline = time.monotonic() + timeout
        while self.update_checks() < count and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.update_checks(), count)

    def start_again(self, **env_changes):
        env = dict(self.rig.env, **self.rig.extra_env)
        for key, value in env_changes.items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        return subprocess.Popen([self.config["binary"]], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, start_new_session=True)

    def test_second_start_shows_the_running_window_and_ends(self):
        self.wait_for_update_checks(1)
        main = self.rig.main_window()
        self.rig.x().drop_focus()
        self.assertIsNone(self.rig.x().focused_top_level())

        started = time.monotonic()
        second = self.start_again()
        output, _ = second.communicate(timeout=30)
        took = time.monotonic() - started
        print(f"second start ended after {took:.2f}s: {output.decode(errors='replace').strip()}")
        self.assertEqual(second.returncode, 0)
        self.assertLess(took, 2.0)

        deadline = time.monotonic() + 5
        while self.rig.x().focused_top_level() != main.xid and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.rig.x().focused_top_level(), main.xid)
        self.assertEqual(self.rig.main_window().xid, main.xid)  # the only one
        # The page has the focus, and the running copy still answers.
        self.assertTrue(self.rig.session.execute("return document.hasFocus()"))
        self.assertEqual(self.rig.invoke("nope"), ["rejected", "command nope not found"])
        time.sleep(2)  # a check started by the second copy would have arrived by now
        self.assertEqual(self.update_checks(), 1)
        self.assertTrue(self.rig.running())

    def test_without_a_session_bus_a_start_runs_as_always(self):
        self.wait_for_update_checks(1)
        # No bus at that address (and none to start): this copy cannot ask for the running one.
        lone = self.start_again(DBUS_SESSION_BUS_ADDRESS=f"unix:path={os.path.join(self.rig.tmp, 'no-bus')}")
        try:
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and lone.poll() is None:
                shown = [w for w in self.rig.x().viewable_named(PRODUCT_NAME) if w.transient_for is None]
                if len(shown) == 2 and self.update_checks() == 2:
                    break
                time.sleep(0.2)
            self.assertIsNone(lone.poll(), "the copy without a session bus ended")
            shown = [w for w in self.rig.x().viewable_named(PRODUCT_NAME) if w.transient_for is None]
            self.assertEqual(len(shown), 2)
            self.assertEqual(self.update_checks(), 2)
        finally:
            if lone.poll() is None:
                lone.terminate()
            lone.communicate(timeout=30)
