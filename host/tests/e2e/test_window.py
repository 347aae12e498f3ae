"""The main window: its title, its client area, and that page titles never replace the title."""
import subprocess
import time

from rig.harness import PAGE_ORIGIN, PRODUCT_NAME, ProgramCase


class Window(ProgramCase):
    def assert_title_stays(self, expected, seconds=1.5):
        """The title is set asynchronously if at all: watch it for a while, not once."""
        deadline = time.monotonic() + seconds
        while True:
            window = self.rig.main_window()
            self.assertEqual(window.name, expected)
            self.assertEqual(self.rig.x().wm_name(window.xid), expected)
            if time.monotonic() > deadline:
                return
            time.sleep(0.25)

    def test_title_and_client_area(self):
        window = self.rig.main_window()
        self.assertEqual(window.name, PRODUCT_NAME)
        self.assertEqual((window.width, window.height), (1200, 800))
        # xwininfo reports the client area independently of our Xlib reading.
        info = subprocess.run(["xwininfo", "-id", hex(window.xid)], env=self.rig.env,
                              capture_output=True, text=True, check=True).stdout
        fields = dict(line.strip().split(":", 1) for line in info.splitlines() if line.strip().startswith(("Width:", "Height:")))
        self.assertEqual((int(fields["Width"]), int(fields["Height"])), (1200, 800))
        self.assertEqual(self.session.execute("return [window.innerWidth, window.innerHeight]"), [1200, 800])
        self.assertEqual(self.rig.page_state()[2], PAGE_ORIGIN)

    def test_page_titles_do_not_change_the_window_title(self):
        steps = [
            ("start page", lambda: None),
            ("start page retitled", lambda: self.session.execute("document.title = 'Startseite geändert'")),
            ("form page", lambda: (self.session.navigate(PAGE_ORIGIN + "/form.html"), self.rig.wait_for_page("/form.html"))),
            ("form page retitled", lambda: self.session.execute("document.title = 'Formular geändert'")),
        ]
        for label, step in steps:
            with self.subTest(label):
                step()
                self.assert_title_stays(PRODUCT_NAME)
        self.assertEqual(self.session.title(), "Formular geändert")  # the retitling itself took effect
