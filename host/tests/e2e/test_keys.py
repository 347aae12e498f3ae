"""The browser keys of the window, pressed through xdotool: reload, history (keys and the mouse's
side buttons), zoom kept across pages, and the find bar."""
import time

from rig import a11y
from tools_case import ToolsCase


class Keys(ToolsCase):
    def hits(self):
        return int(self.session.execute("return document.getElementById('hits').textContent"))

    def test_reload_keys(self):
        self.open_page("/tools/a")
        self.assertEqual(self.hits(), 1)
        for n, combo in enumerate(("F5", "ctrl+r"), start=2):
            with self.subTest(combo):
                self.keys(combo)
                self.session.wait_for(lambda: self.hits() == n, what=f"reload {n} by {combo}")
                self.assertEqual(len(self.reporting.requests_for("/tools/a")), n)

    def test_history_keys_and_mouse_buttons(self):
        self.open_page("/tools/a")
        self.open_page("/tools/b")
        self.keys("alt+Left")
        self.wait_for_url(self.url("/tools/a"))
        self.keys("alt+Right")
        self.wait_for_url(self.url("/tools/b"))
        # The mouse's back (8) and forward (9) buttons over the page.
        xid = self.focus_window()
        self.xdotool("mousemove", "--window", str(xid), "600", "400")
        self.xdotool("click", "8")
        self.wait_for_url(self.url("/tools/a"))
        self.xdotool("click", "9")
        self.wait_for_url(self.url("/tools/b"))
        # Alt+Left goes all the way back to our own start page. One step at a time: WebDriver can wait
        # for ever on the load of a navigation that the next key press already replaced.
        self.keys("alt+Left")
        self.wait_for_url(self.url("/tools/a"))
        self.keys("alt+Left")
        self.rig.wait_for_page("/")

    def inner_width(self):
        return self.session.execute("return window.innerWidth")

    def test_zoom_keys_are_kept_across_pages(self):
        self.open_page("/tools/a")
        self.assertEqual(self.inner_width(), 1200)
        self.keys("ctrl+plus")
        self.session.wait_for(lambda: self.inner_width() < 1200, what="zoomed in")
        zoomed = self.inner_width()
        self.assertAlmostEqual(zoomed, 1200 / 1.1, delta=2)
        self.open_page("/tools/b")
        self.assertEqual(self.inner_width(), zoomed, "zoom kept on the next page")
        self.keys("ctrl+0")
        self.session.wait_for(lambda: self.inner_width() == 1200, what="zoom reset")
        self.keys("ctrl+minus", "ctrl+minus")
        self.session.wait_for(lambda: self.inner_width() > 1200, what="zoomed out")
        self.assertAlmostEqual(self.inner_width(), 1200 / 0.8, delta=2)
        self.keys("ctrl+0")
        self.session.wait_for(lambda: self.inner_width() == 1200, what="zoom reset")

    def find_bar(self):
        return a11y.panel(self.rig.pid, "Suchleiste")

    def selected_paragraph(self):
        return self.session.execute(
            "const s = window.getSelection(); const n = s && s.anchorNode;"
            "return n ? (n.nodeType === 1 ? n : n.parentElement).id : null")

    def test_find_bar(self):
        self.open_page("/tools/find")
        bar = self.find_bar()
        self.assertTrue(bar is None or not bar.showing, bar)
        self.keys("ctrl+f")
        a11y.wait_for_panel(self.rig.pid, "Suchleiste")
        self.xdotool("type", "--delay", "60", "kennzahl")  # as the user types, in any letter case
        bar = a11y.wait_for_panel(self.rig.pid, "Suchleiste", predicate=lambda p: "3 Treffer" in p.labels)
        print(f"find bar: {bar!r}, selection in {self.selected_paragraph()}")
        first = self.selected_paragraph()
        self.assertEqual(first, "m1")
        self.xdotool("key", "Return")
        self.session.wait_for(lambda: self.selected_paragraph() == "m2", what="next match by Enter")
        self.xdotool("key", "Return")
        self.session.wait_for(lambda: self.selected_paragraph() == "m3", what="next match by Enter")
        self.xdotool("key", "shift+Return")
        self.session.wait_for(lambda: self.selected_paragraph() == "m2", what="previous match by Shift+Enter")
        self.xdotool("key", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace",
                     "BackSpace", "BackSpace", "x", "y", "z")
        a11y.wait_for_panel(self.rig.pid, "Suchleiste", predicate=lambda p: "Keine Treffer" in p.labels)
        self.xdotool("key", "Escape")
        a11y.wait_for_panel(self.rig.pid, "Suchleiste", predicate=lambda p: not p.showing)
