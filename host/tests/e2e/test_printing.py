"""Printing goes through the GTK print dialog: window.print(), Ctrl+P and the page's context menu."""
import pyatspi

from rig import a11y
from tools_case import ToolsCase


def is_print_dialog(dialog):
    return "Print" in dialog.buttons and "Cancel" in dialog.buttons


class Printing(ToolsCase):
    def cancel_print_dialog(self):
        dialog = a11y.wait_for_dialog(self.rig.pid, predicate=is_print_dialog, timeout=30)
        print(f"print dialog: {dialog.name!r}")
        dialog.press("Cancel")
        a11y.wait_no_dialog(self.rig.pid, timeout=15)

    def test_ctrl_p(self):
        self.open_page("/tools/a")
        self.keys("ctrl+p")
        self.cancel_print_dialog()
        # The window takes keys again afterwards.
        self.keys("ctrl+p")
        self.cancel_print_dialog()

    def test_context_menu_prints(self):
        self.open_page("/tools/a")
        xid = self.focus_window()
        self.xdotool("mousemove", "--window", str(xid), "600", "500")
        self.xdotool("click", "3")

        def print_item():
            for app in a11y._applications(self.rig.pid):
                found = a11y._find_named(app, "Drucken\u2026", {pyatspi.ROLE_MENU_ITEM})
                if found is not None:
                    return found
            return None
        item = self.wait_until(print_item, "the context menu's print entry")
        item.queryAction().doAction(0)
        # The print dialog opens over the main window (read through X11: the menu's grab may keep
        # the accessibility tree busy until the dialog closes).
        main = self.rig.main_window().xid
        self.wait_until(lambda: [w for w in self.rig.x().viewable_named("Print") if w.transient_for == main],
                        "the print dialog")
