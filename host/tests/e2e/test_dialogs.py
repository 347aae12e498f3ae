"""The window's message boxes open one at a time: a box asked for while another is open waits until
that one is closed, and they come in the order asked."""
import time

from rig import a11y
from rig.harness import ProgramCase

TEXTS = ["Erste Meldung", "Zweite Meldung", "Dritte Meldung"]


class Dialogs(ProgramCase):
    def owned_windows(self):
        return [w for w in self.rig.x().top_levels() if w.viewable and w.transient_for is not None]

    def test_boxes_asked_at_once_open_one_after_the_other(self):
        # The page's alerts, asked for in one go.
        self.session.execute("for (const text of arguments[0]) window.alert(text);", TEXTS)
        main = self.rig.main_window()
        for text in TEXTS:
            with self.subTest(text):
                dialog = a11y.wait_for_dialog(self.rig.pid, predicate=lambda d, t=text: t in d.labels)
                # Whatever else was asked has had time to show, if it were going to.
                time.sleep(1.0)
                showing = a11y.dialogs(self.rig.pid)
                self.assertEqual(len(showing), 1, showing)
                self.assertEqual([w.transient_for for w in self.owned_windows()], [main.xid])
                dialog.press("OK")
                self.session.wait_for(lambda t=text: not any(t in d.labels for d in a11y.dialogs(self.rig.pid)),
                                      what=f"the box {text!r} to close")
        a11y.wait_no_dialog(self.rig.pid)
        self.assertEqual(self.owned_windows(), [])
        self.assertTrue(self.rig.running())
