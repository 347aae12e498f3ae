"""Downloads in the window: saved into the download folder under a safe name that never replaces an
earlier file, shown in the bar at the bottom, opened through the desktop's handler; a download that
breaks off leaves nothing; a PDF still opens in the window."""
import os
import stat
import time

from rig import a11y
from tools_case import ToolsCase

SAVED = "\u201E{}\u201C gespeichert"


class DownloadBarReading:
    def downloads_folder(self):
        return os.path.join(self.rig.home, "Downloads")

    def listing(self):
        try:
            return sorted(os.listdir(self.downloads_folder()))
        except FileNotFoundError:
            return []

    def wait_for_row(self, text, timeout=30.0):
        def found():
            bar = a11y.panel(self.rig.pid, "Downloads")
            if bar is None or not bar.showing:
                return None
            for labels, buttons in bar.rows:
                if any(text in label for label in labels):
                    return bar, labels, buttons
            return None
        return self.wait_until(found, f"a download bar line with {text!r}", timeout=timeout)


class Downloads(DownloadBarReading, ToolsCase):

    def test_same_name_twice_keeps_both_and_opens_through_the_desktop(self):
        self.assertFalse(os.path.exists(self.downloads_folder()))  # made when needed
        self.open_page("/tools/")
        self.click_in_page("export")
        _bar, _labels, buttons = self.wait_for_row(SAVED.format("export.csv"))
        self.assertIn("Öffnen", buttons)
        self.assertIn("Ordner öffnen", buttons)
        first = os.path.join(self.downloads_folder(), "export.csv")
        with open(first, "rb") as f:
            self.assertEqual(f.read(), self.app.export_body(1))

        self.click_in_page("export")
        bar, _labels, buttons = self.wait_for_row(SAVED.format("export (1).csv"))
        self.assertEqual(self.listing(), ["export (1).csv", "export.csv"])  # no partial file left over
        with open(first, "rb") as f:
            self.assertEqual(f.read(), self.app.export_body(1), "the first export was changed")
        second = os.path.join(self.downloads_folder(), "export (1).csv")
        with open(second, "rb") as f:
            self.assertEqual(f.read(), self.app.export_body(2))
        for path in (first, second):
            mode = os.stat(path).st_mode
            self.assertEqual(mode & (stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH | stat.S_ISUID | stat.S_ISGID), 0,
                             oct(mode))
        lines = [labels for labels, _ in bar.rows if any("gespeichert" in l for l in labels)]
        self.assertEqual(len(lines), 2, bar.rows)
        print(f"screen: {self.rig.capture_screen('download-bar.png')}")

        a11y.Dialog(None, "", "", [], buttons).press("Öffnen")
        self.wait_until(lambda: self.desktop.opened(), "the desktop handler to be called")
        a11y.Dialog(None, "", "", [], buttons).press("Ordner öffnen")
        self.wait_until(lambda: len(self.desktop.opened()) >= 2, "the desktop handler to be called again")
        opened = self.desktop.opened()
        print(f"opened: {opened}")
        self.assertTrue(opened[0].endswith("/Downloads/export%20(1).csv") or opened[0].endswith("/Downloads/export (1).csv"),
                        opened)
        self.assertTrue(opened[1].rstrip("/").endswith("/Downloads"), opened)

        # The close button closes the bar.
        bar.press("Downloadleiste schließen")
        a11y.wait_for_panel(self.rig.pid, "Downloads", predicate=lambda p: not p.showing)

    def test_download_attribute_name_is_made_safe(self):
        self.open_page("/tools/")
        self.click_in_page("named")
        # "..bericht<RLO>txt.exe": no leading dots, the direction override replaced.
        self.wait_for_row(SAVED.format("bericht_txt.exe"))
        self.assertEqual(self.listing(), ["bericht_txt.exe"])
        mode = os.stat(os.path.join(self.downloads_folder(), "bericht_txt.exe")).st_mode
        self.assertEqual(mode & 0o111, 0, oct(mode))

    def test_download_that_breaks_off_leaves_nothing(self):
        self.open_page("/tools/")
        self.click_in_page("broken")
        _bar, labels, buttons = self.wait_for_row("\u201Ebroken.csv\u201C", timeout=40)
        self.wait_until(lambda: not any("%" in l for l in self.wait_for_row("\u201Ebroken.csv\u201C")[1]),
                        "the line to show the outcome", timeout=40)
        _bar, labels, buttons = self.wait_for_row("\u201Ebroken.csv\u201C")
        print(f"failure line: {labels}")
        self.assertFalse(any("gespeichert" in l for l in labels), labels)
        self.assertNotIn("Öffnen", buttons)
        self.assertEqual(self.listing(), [])
        print(f"screen: {self.rig.capture_screen('download-bar-failed.png')}")

    def test_pdf_opens_in_the_window(self):
        self.open_page("/tools/")
        self.session.execute("location.href = '/tools/report.pdf'")
        self.wait_until(lambda: self.rig.page_state()[0] == self.url("/tools/report.pdf"), "the PDF in the window")
        time.sleep(2)
        self.assertEqual(self.listing(), [])
        bar = a11y.panel(self.rig.pid, "Downloads")
        self.assertTrue(bar is None or not bar.showing, bar)


class UserDownloadFolder(DownloadBarReading, ToolsCase):
    """The folder that the user's folder settings name, made when missing."""

    def before_launch(self):
        super().before_launch()
        with open(os.path.join(self.rig.config_home, "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Eigene Downloads"\n')

    def downloads_folder(self):
        return os.path.join(self.rig.home, "Eigene Downloads")

    def test_user_download_folder_is_used_and_made(self):
        self.assertFalse(os.path.exists(self.downloads_folder()))
        self.open_page("/tools/")
        self.click_in_page("export")
        self.wait_for_row(SAVED.format("export.csv"))
        self.assertEqual(self.listing(), ["export.csv"])
        self.assertFalse(os.path.exists(os.path.join(self.rig.home, "Downloads")))
