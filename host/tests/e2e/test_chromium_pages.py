"""The pages in Chromium, the engine of the Windows web view: axe-core's WCAG 2.1 A/AA and
best-practice rules in every state, the focus indication normally and in a contrast theme (forced
colours, emulated through the DevTools protocol), a 300 % zoom, and the opening entry's state in
the accessibility tree."""
from rig import axe, page_checks
from rig.chromium import ChromiumCase
from rig.page_checks import STORED


class ChromiumPages(ChromiumCase):
    def test_axe_finds_nothing_in_any_state(self):
        source = axe.source(self.config)
        states = [
            # page, stored record, what the user did there
            ("/index.html", None, "no access data"),
            ("/index.html", STORED, "access data stored"),
            ("/form.html", None, "form empty"),
            ("/form.html", None, "form filled"),
        ]
        found = {}
        for path, stored, label in states:
            self.open(path, stored)
            if label == "form filled":
                page_checks.fill_form(self.session)
            found[label] = page_checks.axe_failures(f"chromium {label}", self.session, source)
        self.assertEqual({k: v for k, v in found.items() if v}, {})

    def test_focus_shows_on_every_control_normally_and_in_a_contrast_theme_and_fields_have_clear_borders(self):
        rows = [
            # page, stored record, forced colours
            ("/index.html", None, False),
            ("/index.html", STORED, False),
            ("/form.html", None, False),
            ("/index.html", None, True),
            ("/index.html", STORED, True),
            ("/form.html", None, True),
        ]
        failures = []
        for path, stored, forced in rows:
            self.forced_colors(forced)
            self.open(path, stored)
            self.assertEqual(self.session.execute("return matchMedia('(forced-colors: active)').matches"), forced)
            label = ("forced colours" if forced else "normal") + (", data stored" if stored else "")
            failures += [f"{label}: {f}" for f in page_checks.focus_failures(f"chromium {label}",
                                                                            self.session, path)]
        self.assertEqual(failures, [])
        self.forced_colors(False)
        self.open("/form.html", None)
        self.assertEqual(page_checks.border_failures("chromium", self.session), [])

    def test_unavailable_entry_in_a_contrast_theme_is_grey_text(self):
        # GrayText against Canvas differs from LinkText in every Windows theme; the available entry
        # keeps the theme's link colour.
        self.forced_colors(True)
        colours = {}
        for stored in (None, STORED):
            self.open("/index.html", stored)
            colours[bool(stored)] = self.session.execute(
                "const probe = document.createElement('span'); probe.style.color = 'GrayText';"
                "document.body.appendChild(probe); const grey = getComputedStyle(probe).color; probe.remove();"
                "return [getComputedStyle(document.getElementById('reporting_link')).color, grey]")
        unavailable, grey = colours[False]
        available, _ = colours[True]
        self.assertEqual(unavailable, grey)
        self.assertNotEqual(available, grey)

    def test_opening_entry_state_in_the_accessibility_tree(self):
        cases = [
            # stored record, disabled as the tree reports it
            (None, True),
            (STORED, None),
        ]
        for stored, disabled in cases:
            with self.subTest(stored=stored):
                self.open("/index.html", stored)
                role, name, props = self.accessible_node("#reporting_link")
                self.assertEqual((role, name), ("link", "Ravelin öffnen"))
                self.assertEqual(props.get("disabled"), disabled)
                self.assertTrue(props.get("focusable"))

    def test_card_reachable_at_300_percent_zoom(self):
        # 1200 x 800 at 300 %: 400 x 267 CSS pixels.
        self.viewport(400, 267)
        for path, last in (("/form.html", "a[href='index.html']"), ("/index.html", "a[href='form.html']")):
            with self.subTest(path=path):
                self.open(path, None)
                page_checks.check_card_reachable(self, self.session, last)

