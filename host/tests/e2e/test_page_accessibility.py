"""The pages in the launcher's own web view for users of screen readers, the keyboard and a high zoom:
axe-core's WCAG 2.1 A/AA and best-practice rules in every state, the focus indication on every
control, field borders, what AT-SPI reports of the pages, and the form at 300 % zoom.

WebKitGTK has no contrast themes (forced colours) to switch on, so the focus rows in forced colours
run in Chromium only (test_chromium_pages)."""
import subprocess
import time

from rig import axe, page_checks
from rig.harness import PAGE_ORIGIN, ProgramCase
from rig.page_checks import STORED


class PageAccessibility(ProgramCase):
    timeout = 180

    def open(self, path):
        self.session.navigate(PAGE_ORIGIN + path)
        self.rig.wait_for_page(path)
        # The host answers calls in the order they come: once ours is answered, the page's load step
        # has its answer too.
        self.rig.invoke("load_account_data")
        time.sleep(0.2)

    def store(self, record):
        customer, password = record
        self.assertEqual(self.rig.invoke("save_account_data", {"customer": customer, "password": password}),
                         ["fulfilled", True])

    def test_axe_finds_nothing_in_any_state(self):
        source = axe.source(self.config)
        found = {}
        self.open("/index.html")
        found["no access data"] = page_checks.axe_failures("webkit no access data", self.session, source)
        self.open("/form.html")
        found["form empty"] = page_checks.axe_failures("webkit form empty", self.session, source)
        page_checks.fill_form(self.session)
        found["form filled"] = page_checks.axe_failures("webkit form filled", self.session, source)
        self.session.find("button[type='submit']").click()
        self.rig.wait_for_page("/index.html")
        self.open("/index.html")
        self.assertEqual(self.session.find("#reporting_link").attribute("aria-disabled"), None)
        found["access data stored"] = page_checks.axe_failures("webkit access data stored", self.session, source)
        self.assertEqual({k: v for k, v in found.items() if v}, {})

    def test_focus_shows_on_every_control_and_fields_have_clear_borders(self):
        failures = []
        for path, stored in (("/index.html", None), ("/form.html", None), ("/index.html", STORED)):
            if stored:
                self.store(stored)
            self.open(path)
            label = "normal" + (", data stored" if stored else "")
            failures += [f"{label}: {f}" for f in page_checks.focus_failures(f"webkit {label}",
                                                                            self.session, path)]
        self.assertEqual(failures, [])
        self.open("/form.html")
        self.assertEqual(page_checks.border_failures("webkit", self.session), [])

    def test_names_roles_and_states_over_atspi(self):
        from rig import a11y
        expected = {
            # page, stored record: (role, name, must have these states, must lack these)
            ("/index.html", None): [
                ("landmark", None, set(), set()),
                ("heading", "Ravelin", set(), set()),
                ("link", "Ravelin öffnen", {"focusable"}, {"enabled", "sensitive"}),
                ("link", "Zugangsdaten hinterlegen", {"focusable", "enabled"}, set()),
            ],
            ("/form.html", None): [
                ("heading", "Zugangsdaten hinterlegen", set(), set()),
                ("entry", "Anlage *", {"focusable", "enabled", "editable"}, set()),
                ("password text", "Passwort *", {"focusable", "enabled", "editable"}, set()),
                ("push button", "Speichern", {"focusable", "enabled"}, set()),
                ("link", "Zurück", {"focusable", "enabled"}, set()),
            ],
            ("/index.html", tuple(STORED)): [
                ("link", "Ravelin öffnen", {"focusable", "enabled", "sensitive"}, set()),
            ],
        }
        for (path, stored), nodes in expected.items():
            with self.subTest(path=path, stored=stored):
                if stored:
                    self.store(stored)
                self.open(path)
                for role, name, present, absent in nodes:
                    node = a11y.wait_for_page_node(self.rig.pid, role, name)
                    self.assertEqual(present - node.states, set(), f"{role} {name!r}: {node.states}")
                    self.assertEqual(absent & node.states, set(), f"{role} {name!r}: {node.states}")
                    if role == "landmark":
                        self.assertEqual(node.attributes.get("xml-roles"), "main")
                    if role == "heading":
                        self.assertEqual(node.attributes.get("level"), "1")

    def test_form_at_300_percent_zoom(self):
        # Ctrl+plus seven times: 110, 125, 150, 175, 200, 250, 300 %, the way a user zooms.
        subprocess.run(["xdotool", "windowfocus", "--sync", str(self.rig.main_window().xid)], env=self.rig.env,
                       check=True, capture_output=True, timeout=20)
        for _ in range(7):
            subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+plus"], env=self.rig.env, check=True,
                           capture_output=True, timeout=20)
            time.sleep(0.15)
        self.open("/form.html")
        size = self.session.wait_for(lambda: (lambda s: s if s[0] == 400 else None)(
            self.session.execute("return [innerWidth, innerHeight]")), what="300 % zoom")
        self.assertAlmostEqual(size[1], 267, delta=1)
        page_checks.check_card_reachable(self, self.session, "a[href='index.html']")
