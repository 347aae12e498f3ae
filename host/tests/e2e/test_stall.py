"""A page whose content process stops answering: after a while a bar above the still-visible page
offers "Warten" and "Neu laden"; what was typed stays unless the user reloads, and the bar goes by
itself once the page answers again.

The content process is stopped with SIGSTOP and a key press (Shift, which types nothing) makes WebKit
wait for an answer. The test build shortens the stall times (RAVELIN_TEST_STALL_MS)."""
import os
import signal
import subprocess
import time

from rig import a11y
from rig.harness import PAGE_ORIGIN, ProgramCase
from test_robustness import distinct_colours, web_processes

BAR = "Die Seite reagiert nicht mehr."
OFFER_MS = 1500
GAP_MS = 2500
# Typed into the two fields. A reload brings back the first (WebKit restores a form's state) but never
# the password, whose field keeps no state.
TYPED = ("K-17 halb getippt", "geheim")


class Stall(ProgramCase):
    timeout = 180

    def before_launch(self):
        self.rig.extra_env["RAVELIN_TEST_STALL_MS"] = f"{OFFER_MS},{GAP_MS}"

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.rig.env, check=True, capture_output=True, timeout=20)

    def bar(self):
        return a11y.panel(self.rig.pid, BAR)

    def bar_showing(self):
        found = self.bar()
        return found is not None and found.showing

    def field_texts(self):
        """The texts of the page's entry fields as AT-SPI reads them (WebDriver's session does not
        survive the content process)."""
        texts = []

        def walk(node, depth=0):
            if node is None or depth > 60:
                return
            try:
                if node.getRole() in (a11y.pyatspi.ROLE_ENTRY, a11y.pyatspi.ROLE_PASSWORD_TEXT):
                    texts.append(node.queryText().getText(0, -1))
                children = list(node)
            except Exception:
                return
            for child in children:
                walk(child, depth + 1)
        for app in a11y._applications(self.rig.pid):
            walk(app)
        return texts

    def typed_text(self):
        return self.session.execute("return [document.getElementById('customer').value, "
                                    "document.getElementById('password').value]")

    def type_into_form(self):
        self.session.navigate(PAGE_ORIGIN + "/form.html")
        self.rig.wait_for_page("/form.html")
        for css, text in zip(("#customer", "#password"), TYPED):
            field = self.session.find(css)
            field.clear()
            field.send_keys(text)
        self.assertEqual(self.typed_text(), list(TYPED))
        # What AT-SPI reads after a reload is checked against this: both fields hold text now.
        fields = self.wait_until(lambda: len(self.field_texts()) == 2 and self.field_texts(), "the form's fields")
        self.assertTrue(all(fields), fields)

    def stop_page_until_the_bar_shows(self):
        """Stops the content process and moves the mouse over the page until the bar shows."""
        victims = self.wait_until(lambda: web_processes(self.rig.pid), "the web content process")
        self.assertEqual(len(victims), 1, sorted(victims))
        victim = next(iter(victims))
        os.kill(victim, signal.SIGSTOP)
        self.addCleanup(lambda: os.path.exists(f"/proc/{victim}") and os.kill(victim, signal.SIGCONT))
        xid = self.rig.main_window().xid
        deadline = time.monotonic() + 30
        try:
            while not self.bar_showing():
                self.assertLess(time.monotonic(), deadline, "no bar while the page does not answer")
                # A key that types nothing: WebKit waits for the page to take it.
                self.xdotool("windowfocus", "--sync", str(xid))
                self.xdotool("key", "Shift_L")
                time.sleep(0.3)
        except BaseException:
            os.kill(victim, signal.SIGCONT)
            raise
        return victim

    def assert_page_visible_under_the_bar(self, name):
        bar = self.bar()
        print(f"bar: {bar!r}")
        self.assertIn(BAR, bar.labels)
        self.assertEqual(sorted(bar.buttons), ["Neu laden", "Warten"])
        crashed = a11y.panel(self.rig.pid, "Seite abgestürzt")
        self.assertFalse(crashed is not None and crashed.showing, "the crash notice stands in place of the page")
        path = self.rig.artifact_path(name)
        subprocess.run(["import", "-display", self.rig.display, "-window", str(self.rig.main_window().xid), path],
                       env=self.rig.env, check=True, capture_output=True, timeout=30)
        # The form page is still painted below the bar, not a blank or a notice.
        self.assertGreater(distinct_colours(path), 16, path)

    def test_the_bar_over_a_page_that_stops_answering(self):
        cases = [
            # (what the user does, whether the page is loaded again)
            ("nothing: the bar leaves after the page answers again", None, False),
            ("Warten", "Warten", False),
            ("Neu laden", "Neu laden", True),
        ]
        for label, button, reloaded in cases:
            with self.subTest(label):
                self.type_into_form()
                victim = self.stop_page_until_the_bar_shows()
                self.assert_page_visible_under_the_bar(f"stall-bar-{button or 'none'}.png")
                if button is None:
                    os.kill(victim, signal.SIGCONT)
                    answered = time.monotonic()
                    time.sleep(1.0)
                    self.assertTrue(self.bar_showing(), "the bar waits for the reports to stop for the gap")
                    self.wait_until(lambda: not self.bar_showing(), "the bar to leave by itself")
                    print(f"bar left {time.monotonic() - answered:.1f}s after the page answered again")
                else:
                    self.bar().press(button)
                    self.wait_until(lambda: not self.bar_showing(), f"the bar to close on {button}", timeout=5)
                    if not reloaded:
                        os.kill(victim, signal.SIGCONT)
                if reloaded:
                    self.wait_until(lambda: web_processes(self.rig.pid) - {victim}, "a new web content process")
                    self.wait_until(lambda: len(self.field_texts()) == 2 and self.field_texts()[1] == "",
                                    "the password field emptied by the reload")
                    self.assertIn("web content process ended (terminated by the host); reloading "
                                  f"{PAGE_ORIGIN}/form.html", self.program_output())
                    self.assertIn("reloading after the user asked to try again", self.program_output())
                else:
                    self.assertEqual(web_processes(self.rig.pid), {victim})
                    self.assertEqual(self.typed_text(), list(TYPED), "what was typed stays")
                    time.sleep((OFFER_MS + GAP_MS) / 1000)
                    self.assertFalse(self.bar_showing(), "the bar came back after the page answered")
                self.assertNotIn("not reloading", self.program_output())
        output = self.program_output()
        self.assertEqual(output.count("the page has not answered for a while; offering to reload"), 3, output)
        self.assertIn("the page answers again", output)
        self.assertIn("the user waits for the page that does not answer", output)
