"""New windows, routing by origin, and the protection of our page origin, against a loopback reporting
application (rig/webapp_nav.py) with the desktop's default applications replaced by a recorder."""
import time

from rig import webapp_nav
from rig.harness import PAGE_ORIGIN, PRODUCT_NAME, ProgramCase

START = PAGE_ORIGIN + "/"


class NavigationCase(ProgramCase):
    needs = {"reporting"}
    timeout = 150

    def before_launch(self):
        self.desktop = webapp_nav.DesktopRecorder(self.rig)
        self.app = webapp_nav.NavApp(self.rig, self.config["reporting_port"])
        self.addCleanup(self.app.stop)

    def open_service(self):
        """The service's start page in the main window, reached from our start page like the real one."""
        self.session.navigate(self.app.service.origin + "/nav/start.html")
        self.session.wait_for(lambda: self.session.execute(
            "return document.readyState === 'complete' && location.pathname") == "/nav/start.html", what="service page")

    def windows(self):
        return self.rig.x().viewable_named(PRODUCT_NAME)

    def wait_windows(self, count, timeout=20.0):
        deadline = time.monotonic() + timeout
        while len(self.windows()) != count:
            if time.monotonic() > deadline:
                self.fail(f"expected {count} windows titled {PRODUCT_NAME!r}: {self.rig.x().top_levels()!r}")
            time.sleep(0.1)
        return self.windows()

    def popup(self, main):
        others = [w for w in self.wait_windows(2) if w.xid != main.xid]
        self.assertEqual(len(others), 1)
        return others[0]

    def assert_still_on_service_page(self, seconds=1.5):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.assertEqual(self.session.execute("return location.href"),
                             self.app.service.origin + "/nav/start.html")
            time.sleep(0.25)


class Popups(NavigationCase):
    def test_link_and_form_targets_open_a_second_window_of_ours(self):
        main = self.rig.main_window()
        self.open_service()
        self.session.find("#blank_same").click()
        popup = self.popup(main)
        self.assertEqual(popup.name, PRODUCT_NAME)
        self.assertEqual((popup.width, popup.height), (1200, 800))
        report = self.app.wait_report("link")
        # Same profile (the session cookie went along), the opener kept, no bridge on the service.
        self.assertEqual(report["opener"], "same")
        self.assertEqual(report["bridge"], "undefined")
        self.assertEqual((report["width"], report["height"]), ("1200", "800"))
        popup_request = self.app.service.requests_for("/nav/popup.html")[-1]
        self.assertIn("sitzung=s3cr3t", popup_request[3].get("cookie", ""))

        # Its close button closes it alone.
        self.rig.x().request_close(popup.xid)
        self.wait_windows(1)
        self.assertTrue(self.rig.running())
        self.assertEqual(self.rig.main_window().xid, main.xid)
        self.assertEqual(self.session.execute("return location.pathname"), "/nav/start.html")

        self.session.find("#form_submit").click()
        self.popup(main)
        self.app.wait_report("form")
        self.assertIn("sitzung=s3cr3t", self.app.service.requests_for("/nav/popup.html")[-1][3].get("cookie", ""))
        self.assertEqual(self.desktop.handled(), [])

        # Closing the main window ends the program at once, the second window with it.
        self.rig.x().request_close(main.xid)
        self.assertEqual(self.rig.wait_exit(timeout=10), 0)
        self.assertEqual([w for w in self.rig.x().top_levels() if w.viewable], [])

    def test_window_open_of_the_service_keeps_the_opener_and_may_close_itself(self):
        main = self.rig.main_window()
        self.open_service()
        self.session.find("#open_same").click()
        self.popup(main)
        self.assertEqual(self.app.wait_report("open")["opener"], "same")
        # window.open gave the page its window, not null.
        self.assertTrue(self.session.execute("return window.opened !== null && window.opened !== undefined"))
        # The page closes it (window.close() after a moment); the main window stays.
        self.wait_windows(1)
        self.assertTrue(self.rig.running())
        self.assertTrue(self.session.execute("return window.opened.closed"))

        self.session.find("#open_stay").click()
        self.popup(main)
        self.app.wait_report("open-stay")
        self.rig.x().request_close(main.xid)
        self.assertEqual(self.rig.wait_exit(timeout=10), 0)
        self.assertEqual([w for w in self.rig.x().top_levels() if w.viewable], [])


class Desktop(NavigationCase):
    def test_other_origins_and_schemes_go_to_the_desktop(self):
        self.open_service()
        other = self.app.foreign.origin
        expected = []
        for element, address in (("#blank_other", f"{other}/hilfe.html?via=link"),
                                  ("#open_other", f"{other}/hilfe.html?via=open"),
                                  ("#mailto", "mailto:team@mervak.de?subject=Bericht"),
                                  ("#tel", "tel:+49301234567")):
            with self.subTest(element):
                self.session.find(element).click()
                expected.append(address)
                self.assertEqual(self.desktop.wait_handled(len(expected)), expected)
                self.assert_still_on_service_page(seconds=0.5)
        self.assertEqual(len(self.windows()), 1)
        self.assertEqual(self.app.foreign.requests, [])  # nothing of it was loaded by us

    def test_a_page_cannot_reach_the_desktop_without_the_user(self):
        self.open_service()
        self.session.execute("location.href = 'mailto:team@mervak.de'")
        self.session.execute("setTimeout(() => window.open('" + self.app.foreign.origin + "/x'), 0)")
        time.sleep(2.0)
        self.assertEqual(self.desktop.handled(), [])
        self.assert_still_on_service_page()
        self.assertEqual(len(self.windows()), 1)


class PageOriginProtection(NavigationCase):
    def test_file_data_and_our_origin_are_refused_and_history_leads_back(self):
        self.open_service()
        for element in ("#file", "#data_doc", "#to_ours"):
            with self.subTest(element):
                self.session.find(element).click()
                self.assert_still_on_service_page()
        self.session.execute(f"location.href = '{PAGE_ORIGIN}/form.html'")
        self.assert_still_on_service_page()
        self.session.execute(f"window.open('{PAGE_ORIGIN}/')")
        time.sleep(1.0)
        self.assertEqual(len(self.windows()), 1)
        self.assertEqual(self.desktop.handled(), [])

        # The history still leads back to the start page, and the bridge works there again.
        self.session.back()
        self.rig.wait_for_page("/")
        self.assertEqual(self.rig.invoke("load_account_data"), ["rejected", "Config file not found"])

    def test_foreign_page_cannot_frame_or_load_our_pages(self):
        self.session.navigate(self.app.foreign.origin + "/fremd.html")
        self.session.wait_for(lambda: self.session.execute(
            "return window.results && window.results.logo && window.results.fetch"), what="the foreign page's tries")
        self.assertEqual(self.session.execute("return window.results"), {"logo": "refused", "fetch": "refused"})
        frame = self.session.find("#ours")
        self.session.switch_to_frame(frame)
        inside = self.session.execute(
            "return [document.getElementById('reporting_link') === null, typeof window.ravelin]")
        self.session.switch_to_top()
        self.assertEqual(inside, [True, "undefined"])
        with open(self.rig.program_log, errors="replace") as f:
            log = f.read()
        self.assertIn(f"refused {PAGE_ORIGIN}/images/brixo.png to a page of another origin", log)


class Frames(NavigationCase):
    """The bridge and the replaced alert reach every frame of our origin, and no other frame."""

    ADD_FRAMES = """
const done = arguments[arguments.length - 1];
const add = (id, src) => new Promise((resolve) => {
  const f = document.createElement("iframe"); f.id = id; f.src = src; f.onload = () => resolve(); document.body.appendChild(f);
});
Promise.all([add("own", arguments[0]), add("foreign", arguments[1])]).then(() => done(true));
"""
    OWN_FRAME = """
const done = arguments[arguments.length - 1];
const w = document.getElementById("own").contentWindow;
const alertReplaced = !String(w.alert).includes("[native code]");
w.ravelin.invoke("load_account_data").then(v => done(["fulfilled", v, typeof w.ravelin, alertReplaced]),
                                           e => done(["rejected", e, typeof w.ravelin, alertReplaced]));
"""

    def test_page_origin_frame_gets_the_bridge_and_a_foreign_one_does_not(self):
        self.assertTrue(self.session.execute_async(self.ADD_FRAMES, PAGE_ORIGIN + "/form.html",
                                                   self.app.service.origin + "/nav/probe.html"))
        self.assertEqual(self.session.execute_async(self.OWN_FRAME),
                         ["rejected", "Config file not found", "object", True])
        self.assertEqual(self.app.wait_report("probe"), {"via": "probe", "bridge": "undefined", "alert": "own"})
        # The top page keeps its own bridge.
        self.assertEqual(self.rig.invoke("load_account_data"), ["rejected", "Config file not found"])
