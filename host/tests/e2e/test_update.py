"""The self-update through the real program: offer, question, No, Yes with the installer stand-in,
a tampered archive, a release that is not newer, and closing during a slow download."""
import os
import time

from rig import servers
from rig.harness import PRODUCT_NAME, ProgramCase
from rig.update import make_release, manifest, question_text

NOTES = 'Behebt "Fehler" beim Start.\nZweite Zeile & mehr'
QUESTION_TITLE = f"A new version of {PRODUCT_NAME} is available! "
ARCHIVE_PATH = "/zelk-native/ravelin-1.0.1.zip"


class UpdateCase(ProgramCase):
    needs = {"update"}
    timeout = 180
    offered_version = "1.0.1"
    tamper = False
    slow_download = False

    def before_launch(self):
        self.rig.trust_test_ca()
        self.marker = os.path.join(self.rig.tmp, "installer-ran")
        release_dir = os.path.join(self.rig.tmp, "release")
        os.makedirs(release_dir)
        archive, signature = make_release(release_dir, self.config["minisign_secret_key"], self.marker,
                                          tamper=self.tamper)
        _ca, pem, key = self.rig.certificates()
        port = self.config["update_port"]
        body = manifest(self.offered_version, f"https://127.0.0.1:{port}{ARCHIVE_PATH}", signature, NOTES)
        self.server = servers.LoopbackServer(port=port, certificate=(pem, key))
        self.server.routes[self.config["update_path"]] = lambda h, q: servers.reply(h, 200, body, "application/json")
        if self.slow_download:
            self.server.routes[ARCHIVE_PATH] = servers.slow_body(self.server, archive * 500)
        else:
            self.server.routes[ARCHIVE_PATH] = lambda h, q: servers.reply(h, 200, archive, "application/octet-stream")
        self.addCleanup(self.server.stop)

    def question(self):
        from rig import a11y
        dialog = a11y.wait_for_dialog(self.rig.pid, timeout=30)
        main = self.rig.main_window()
        owned = [w for w in self.rig.x().top_levels() if w.viewable and w.transient_for is not None]
        self.assertEqual([(w.name, w.transient_for) for w in owned], [(QUESTION_TITLE, main.xid)])
        return dialog

    def assert_offer_question(self, dialog):
        self.rig.capture_screen("update-question.png")
        self.assertIn(question_text(PRODUCT_NAME, self.offered_version, self.config["version"], NOTES), dialog.labels)
        self.assertEqual(sorted(dialog.buttons), ["No", "Yes"])
        manifest_requests = self.server.requests_for(self.config["update_path"])
        self.assertEqual(len(manifest_requests), 1)
        self.assertEqual(manifest_requests[0][3].get("accept"), "application/json")

    def program_output(self):
        with open(self.rig.program_log, errors="replace") as f:
            return f.read()

    def wait_for_announcement(self, text, timeout=60.0):
        """Waits until the program has logged the update's failure announcement holding `text`: the
        flow has ended."""
        deadline = time.monotonic() + timeout
        while True:
            announced = [l for l in self.program_output().splitlines() if "update: ERROR: " in l]
            if any(text in l for l in announced):
                return announced
            if time.monotonic() > deadline or not self.rig.running():
                self.fail(f"no announcement with {text!r} within {timeout}s; last seen: {announced}; "
                          f"program output ends: {self.program_output()[-600:]}")
            time.sleep(0.1)

    def assert_keeps_running_without_installing(self, settle=2.0):
        time.sleep(settle)
        self.assertTrue(self.rig.running())
        self.assertFalse(os.path.exists(self.marker))
        self.assertEqual(self.rig.invoke("nope"), ["rejected", "command nope not found"])  # still usable
        self.assertEqual(self.rig.main_window().name, PRODUCT_NAME)


class Offer(UpdateCase):
    def test_no_keeps_the_program_running(self):
        from rig import a11y
        dialog = self.question()
        self.assert_offer_question(dialog)
        dialog.press("No")
        a11y.wait_no_dialog(self.rig.pid)
        self.assert_keeps_running_without_installing()
        self.assertEqual(self.server.requests_for(ARCHIVE_PATH), [])

    def test_yes_runs_the_installer_and_ends_with_status_0(self):
        dialog = self.question()
        self.assert_offer_question(dialog)
        dialog.press("Yes")
        self.assertEqual(self.rig.wait_exit(timeout=60), 0)
        downloads = self.server.requests_for(ARCHIVE_PATH)
        self.assertEqual(len(downloads), 1)
        self.assertEqual(downloads[0][3].get("accept"), "application/octet-stream")
        deadline = time.monotonic() + 10  # the installer runs on after the program has ended
        while not os.path.exists(self.marker) and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(self.marker) as f:
            self.assertEqual(f.read(), "installer ran with 0 arguments\n")


class TamperedArchive(UpdateCase):
    tamper = True

    def test_is_never_installed(self):
        from rig import a11y
        dialog = self.question()
        dialog.press("Yes")
        deadline = time.monotonic() + 30
        while not self.server.requests_for(ARCHIVE_PATH) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(len(self.server.requests_for(ARCHIVE_PATH)), 1)
        # The flow ends with the announcement; no installer can start after it.
        self.wait_for_announcement("signature")
        self.assert_keeps_running_without_installing(settle=0)
        self.assertEqual(a11y.dialogs(self.rig.pid), [])  # no restart question either


class NotNewer(UpdateCase):
    offered_version = "1.0.0"

    def test_asks_nothing(self):
        from rig import a11y
        deadline = time.monotonic() + 30
        while not self.server.requests_for(self.config["update_path"]) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(len(self.server.requests_for(self.config["update_path"])), 1)
        # A release that is not newer ends the flow without a trace: there is no event to wait for, so
        # a question, were one asked, is given time to show.
        time.sleep(2.0)
        self.assertEqual(a11y.dialogs(self.rig.pid), [])
        self.assert_keeps_running_without_installing(settle=0)


class SlowDownload(UpdateCase):
    slow_download = True

    def test_closing_the_window_ends_the_program_at_once(self):
        dialog = self.question()
        dialog.press("Yes")
        self.assertTrue(self.server.download_started.wait(30), "the download never started")
        # Well into the download (two chunks past its start) when the window is closed.
        deadline = time.monotonic() + 30
        while self.server.download_sent < 3 * 64 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertGreaterEqual(self.server.download_sent, 3 * 64, "the download did not go on")
        self.assertTrue(self.rig.running())
        started = time.monotonic()
        self.rig.close_main_window()
        self.assertEqual(self.rig.wait_exit(timeout=5), 0)
        print(f"ended {time.monotonic() - started:.2f}s after the close request, download still running")
        self.assertFalse(os.path.exists(self.marker))
