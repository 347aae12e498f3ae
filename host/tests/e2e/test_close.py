"""Closing the main window ends the program with status 0."""
import time

from rig.harness import PAGE_ORIGIN, ProgramCase


class Close(ProgramCase):
    def close_and_expect_exit_0(self):
        self.assertTrue(self.rig.running())
        started = time.monotonic()
        self.rig.close_main_window()
        self.assertEqual(self.rig.wait_exit(timeout=10), 0)
        print(f"ended {time.monotonic() - started:.2f}s after the close request")
        self.assertEqual([w for w in self.rig.x().top_levels() if w.viewable], [])

    def test_close_on_the_start_page(self):
        self.close_and_expect_exit_0()

    def test_close_on_the_form_page(self):
        self.session.navigate(PAGE_ORIGIN + "/form.html")
        self.rig.wait_for_page("/form.html")
        self.close_and_expect_exit_0()
