"""When the web content process dies, the program survives it: the window stays, the loss is logged
with the page being reloaded, and a new content process shows that page again.

WebKitWebDriver may lose its session along with the content process, so everything after the kill
is checked through the process tree, X11 and the program's output."""
import os
import re
import signal
import subprocess
import time

from rig import a11y
from rig.harness import PAGE_ORIGIN, PRODUCT_NAME, ProgramCase

WEB_PROCESS = "WebKitWebProcess"
ENDED_LINE = re.compile(r"^web content process ended \((?P<reason>[^)]*)\); reloading (?P<uri>\S*)$", re.M)


def _parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    # The command name may hold spaces or parentheses; the fields after it do not.
    fields = stat[stat.rindex(")") + 2:].split()
    return None if fields[0] == "Z" else int(fields[1])


def _executable_name(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv0 = f.read().split(b"\0", 1)[0]
    except OSError:
        return None
    return os.path.basename(argv0.decode(errors="replace"))


def descendants(root):
    """The live processes below `root`, however deep (a sandbox may stand in between)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            parent = _parent_of(int(entry))
            if parent is not None:
                children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def web_processes(root):
    return {pid for pid in descendants(root) if _executable_name(pid) == WEB_PROCESS}


def distinct_colours(path):
    out = subprocess.run(["identify", "-format", "%k", path], capture_output=True, text=True, check=True).stdout
    return int(out.strip())


class Robustness(ProgramCase):
    timeout = 120

    def assert_main_window_stays(self, seconds):
        deadline = time.monotonic() + seconds
        while True:
            self.assertTrue(self.rig.running(), "the program ended")
            window = self.rig.main_window(timeout=2)
            self.assertEqual(window.name, PRODUCT_NAME)
            self.assertTrue(window.viewable)
            if time.monotonic() > deadline:
                return window
            time.sleep(0.2)

    def capture_window(self, xid, name):
        """The window as the X server shows it; retried until the reloaded page has been painted."""
        path = self.rig.artifact_path(name)

        def painted():
            subprocess.run(["import", "-display", self.rig.display, "-window", str(xid), path],
                           env=self.rig.env, check=True, capture_output=True, timeout=30)
            return distinct_colours(path) > 16
        self.wait_until(painted, "the reloaded page on screen")
        return path

    def kill_content_process_and_expect_reload(self):
        shown_uri = self.rig.page_state()[0]
        self.assertTrue(shown_uri.startswith(PAGE_ORIGIN + "/"), shown_uri)
        program = self.rig.pid
        self.assertIsNotNone(program)
        before = self.wait_until(lambda: web_processes(program), "the program's web content process")
        self.assertEqual(len(before), 1, f"expected one {WEB_PROCESS} below {program}, found {sorted(before)}")
        victim = next(iter(before))
        self.assertNotIn("web content process ended", self.program_output())

        os.kill(victim, signal.SIGKILL)

        ended = self.wait_until(lambda: ENDED_LINE.search(self.program_output()), "the program to log the loss")
        self.assertEqual(ended["reason"], "crashed")
        self.assertEqual(ended["uri"], shown_uri)
        self.assertEqual(len(ENDED_LINE.findall(self.program_output())), 1, self.program_output())

        replacement = self.wait_until(lambda: web_processes(program) - {victim}, "a new web content process")
        self.assertFalse(os.path.exists(f"/proc/{victim}") and _parent_of(victim) is not None,
                         f"{victim} still runs after SIGKILL")
        # The new process must carry the page, not die at once as well.
        window = self.assert_main_window_stays(seconds=2.0)
        self.assertEqual(web_processes(program), replacement)
        self.assertEqual(len(ENDED_LINE.findall(self.program_output())), 1, self.program_output())
        print(f"content process {victim} killed; {sorted(replacement)} took over")
        return window, shown_uri

    def close_and_expect_exit_0(self):
        self.rig.close_main_window()
        self.assertEqual(self.rig.wait_exit(timeout=10), 0)
        self.assertEqual(self.rig.x().viewable_named(PRODUCT_NAME), [])

    def test_start_page_survives_a_killed_content_process(self):
        window, _uri = self.kill_content_process_and_expect_reload()
        path = self.capture_window(window.xid, "after-crash-reload.png")
        print(f"{path}: {distinct_colours(path)} colours")
        self.close_and_expect_exit_0()

    def test_quick_repeated_crashes_stop_the_reloading_until_the_user_retries(self):
        program = self.rig.pid
        self.wait_until(lambda: web_processes(program), "the program's web content process")
        # Three crashes in a row, each within a few seconds of the one before.
        killed = set()
        for n in range(3):
            victims = self.wait_until(lambda: web_processes(program) - killed, f"web content process {n + 1}")
            # A content process killed while it still starts takes WebKit's UI side with it (it reads
            # the new process's pid at start-up); give it a moment to settle, as a real page would.
            time.sleep(1.5)
            for victim in victims:
                os.kill(victim, signal.SIGKILL)
            killed |= victims
            if n < 2:
                self.wait_until(lambda: len(ENDED_LINE.findall(self.program_output())) == n + 1,
                                f"reload {n + 1} to be logged")
        self.wait_until(lambda: "again soon after; not reloading" in self.program_output(), "the program to give up")
        self.assertEqual(len(ENDED_LINE.findall(self.program_output())), 2, self.program_output())
        panel = a11y.wait_for_panel(program, "Seite abgestürzt")
        print(f"crash notice: {panel!r}")
        self.assertIn("Die Seite ist mehrmals abgestürzt.", panel.labels)
        self.assertIn("Erneut versuchen", panel.buttons)
        time.sleep(3)
        self.assertEqual(web_processes(program) - killed, set(), "no content process while the notice shows")
        self.capture_window(self.rig.main_window().xid, "crash-notice.png")

        panel.press("Erneut versuchen")
        self.wait_until(lambda: web_processes(program), "a new web content process after the retry")
        self.wait_until(lambda: (a11y.panel(program, "Seite abgestürzt") or a11y.Panel(None, False, [], {}, [])).showing
                        is False, "the notice to give way to the page")
        self.assert_main_window_stays(seconds=2.0)
        self.assertIn("reloading after the user asked to try again", self.program_output())
        self.close_and_expect_exit_0()

    def test_form_page_is_the_page_reloaded(self):
        self.session.navigate(PAGE_ORIGIN + "/form.html")
        self.rig.wait_for_page("/form.html")
        _window, uri = self.kill_content_process_and_expect_reload()
        self.assertEqual(uri, PAGE_ORIGIN + "/form.html")
        self.close_and_expect_exit_0()
