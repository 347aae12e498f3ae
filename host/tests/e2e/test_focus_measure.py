"""The focus measure of the page cases (rig/focus.py) on drawn pictures: it must find a closed ring of
changed pixels and nothing less."""
import subprocess
import unittest

from rig import focus

SIZE = "120x80"
CONTROL = (30, 30, 60, 20)  # x, y, width, height inside the picture


def picture(*draw):
    """A white picture with ImageMagick drawing commands applied, as PNG bytes."""
    args = ["convert", "-size", SIZE, "xc:white"]
    for fill, stroke, command in draw:
        args += ["-fill", fill, "-stroke", stroke, "-strokewidth", "1", "-draw", command]
    return subprocess.run(args + ["png:-"], capture_output=True, check=True, timeout=30).stdout


class FocusMeasure(unittest.TestCase):
    def test_rings_and_what_falls_short_of_one(self):
        blank = picture()
        outline = ("none", "#212529", "rectangle 26,26 93,53")
        cases = [
            # what the focused picture adds, least figure, greatest figure
            ("nothing", [], 1.0, 1.0),
            ("a dark outline", [outline], 15.0, 16.0),
            ("the outline with a gap of three pixels", [outline, ("white", "none", "rectangle 50,52 52,54")], 1.0, 1.0),
            ("a faint glow (Bootstrap's light ring)", [("#e5e5e6", "none", "rectangle 26,26 93,53")], 1.2, 1.3),
            ("a dark line on one side only (a caret)", [("none", "#212529", "line 34,32 34,47")], 1.0, 1.0),
            ("a filled dark box", [("#212529", "none", "rectangle 29,29 90,50")], 15.0, 16.0),
            ("a ring of one pixel, not changed at the centre", [("none", "#767676", "rectangle 24,24 95,55")],
             4.4, 4.6),
        ]
        for label, draw, low, high in cases:
            with self.subTest(label):
                figure = focus.ring_contrast(blank, picture(*draw), CONTROL)
                self.assertGreaterEqual(figure, low)
                self.assertLessEqual(figure, high)

    def test_contrast_ratio(self):
        cases = [((0, 0, 0), (255, 255, 255), 21.0), ((255, 255, 255), (255, 255, 255), 1.0),
                 ((0x86, 0x8e, 0x96), (255, 255, 255), 3.32), ((0xce, 0xd4, 0xda), (255, 255, 255), 1.49)]
        for a, b, ratio in cases:
            with self.subTest(a=a, b=b):
                self.assertAlmostEqual(focus.contrast(a, b), ratio, places=2)
