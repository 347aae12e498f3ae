"""The two pages driven like a user: the typical road to the reporting service, empty fields,
"Zurück", and the native message when no access data are stored."""
import struct
import time

from rig import servers
from rig.harness import PAGE_ORIGIN, PRODUCT_NAME, ProgramCase
from rig.webdriver import KEY_ENTER, KEY_TAB

NO_DATA_MESSAGE = "Es wurden keine Zugangsdaten für Ravelin hinterlegt"
REPORTING_TITLE = "Reporting Anmeldung"


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", data[16:24])


class Pages(ProgramCase):
    needs = {"reporting"}

    def before_launch(self):
        _ca, pem, key = self.rig.certificates()
        self.reporting = servers.LoopbackServer(
            port=self.config["reporting_port"], certificate=(pem, key),
            default=lambda h, q: servers.reply(h, 200, servers.html_page(REPORTING_TITLE, "Anmeldung"),
                                               "text/html; charset=utf-8"))
        self.addCleanup(self.reporting.stop)

    # --- helpers ---------------------------------------------------------------------------------

    def reporting_base(self):
        return f"https://127.0.0.1:{self.config['reporting_port']}/reporting/login"

    def opening_entry_state(self):
        """"enabled" or "disabled" once the start page's own load step has been answered. The host
        answers calls in the order they come, so once a later call of ours is answered, the page's
        has been too."""
        self.session.wait_for(lambda: self.session.execute("return document.readyState") == "complete",
                              what="the start page")
        self.rig.invoke("load_account_data")
        time.sleep(0.2)
        disabled = self.session.execute("return document.getElementById('reporting_link').classList.contains('disabled')")
        return "disabled" if disabled else "enabled"

    def screenshot(self, name):
        # Let what was just typed reach the screen first.
        self.session.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))")
        png = self.session.screenshot_png()
        self.assertEqual(png_size(png), (1200, 800))
        with open(self.rig.artifact_path(name), "wb") as f:
            f.write(png)

    def open_form(self):
        self.session.find("a[href='form.html']").click()
        self.rig.wait_for_page("/form.html")
        for field in ("customer", "password"):
            self.assertEqual(self.session.find(f"#{field}").prop("value"), "")

    def fill_form(self, customer, password):
        self.session.find("#customer").send_keys(customer)
        self.session.find("#password").send_keys(password)

    def back_on_start_page(self):
        self.session.wait_for(lambda: self.session.url().startswith(PAGE_ORIGIN + "/index.html"), what="start page")
        self.rig.wait_for_page("/index.html")

    def open_reporting(self, expected_url):
        self.session.find("#reporting_link").click()
        self.session.wait_for(lambda: self.session.url().startswith("https://"), what="the reporting service")
        self.session.wait_for(lambda: self.session.execute("return document.readyState") == "complete",
                              what="the reporting page")
        self.assertEqual(self.session.url(), expected_url)
        self.assertEqual(self.session.title(), REPORTING_TITLE)
        self.assertEqual(self.rig.main_window().name, PRODUCT_NAME)
        self.assertEqual(self.session.execute("return typeof window.ravelin"), "undefined")
        return self.reporting.requests_for("/reporting/login")[-1][2]

    def owned_windows(self):
        return [w for w in self.rig.x().top_levels() if w.viewable and w.transient_for is not None]

    # --- cases -----------------------------------------------------------------------------------

    def test_typical_road(self):
        self.assertEqual(self.opening_entry_state(), "disabled")
        self.screenshot("start-page-no-access-data.png")
        self.open_form()
        self.fill_form("A&B 1", " p&#+% w ")
        self.screenshot("form-page.png")
        self.session.find("button[type='submit']").click()  # "Speichern"
        self.back_on_start_page()
        self.assertEqual(self.opening_entry_state(), "enabled")
        self.screenshot("start-page.png")
        query = self.open_reporting(self.reporting_base() + "?anlage=A%26B%201&passwort=%20p%26%23%2B%25%20w%20")
        self.assertEqual(query, {"anlage": ["A&B 1"], "passwort": [" p&#+% w "]})
        time.sleep(0.5)
        self.assertEqual(self.rig.main_window().name, PRODUCT_NAME)

    def test_empty_fields_saved_with_enter(self):
        self.open_form()
        self.session.find("#customer").send_keys(KEY_ENTER)  # Enter in "Anlage *" submits like "Speichern"
        self.back_on_start_page()
        self.assertEqual(self.opening_entry_state(), "enabled")
        self.assertEqual(self.rig.invoke("load_account_data"), ["fulfilled", ["", ""]])
        query = self.open_reporting(self.reporting_base() + "?anlage=&passwort=")
        self.assertEqual(query, {"anlage": [""], "passwort": [""]})

    def test_umlaut_in_the_link_and_form_shows_no_stored_values(self):
        self.open_form()
        self.fill_form("Anlage ü", "pw")
        self.session.find("button[type='submit']").click()
        self.back_on_start_page()
        self.open_form()  # empty fields again, although data are stored
        self.session.find("a[href='index.html']").click()
        self.back_on_start_page()
        self.assertEqual(self.opening_entry_state(), "enabled")
        self.open_reporting(self.reporting_base() + "?anlage=Anlage%20%C3%BC&passwort=pw")

    def test_back_leaves_stored_data_alone(self):
        self.assertEqual(self.rig.invoke("save_account_data", {"customer": "alt", "password": "alt-pw"}),
                         ["fulfilled", True])
        with open(self.rig.account_file(), "rb") as f:
            before = f.read()
        self.open_form()
        self.fill_form("neu", "neu-pw")
        self.session.find("a[href='index.html']").click()  # "Zurück"
        self.back_on_start_page()
        with open(self.rig.account_file(), "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(self.opening_entry_state(), "enabled")
        self.open_reporting(self.reporting_base() + "?anlage=alt&passwort=alt-pw")

    def test_no_access_data_message(self):
        from rig import a11y
        self.assertEqual(self.opening_entry_state(), "disabled")
        entry = self.session.find("#reporting_link")
        self.assertEqual(entry.text(), "Ravelin öffnen")

        # A pointer click on the greyed-out entry does nothing.
        self.session.pointer_click(entry)
        time.sleep(1.5)
        self.assertEqual(self.owned_windows(), [])
        self.assertEqual(a11y.dialogs(self.rig.pid), [])
        self.assertTrue(self.session.url().startswith(PAGE_ORIGIN))

        # Reached with Tab, Enter shows the native message.
        for _ in range(10):
            if self.session.execute("return document.activeElement && document.activeElement.id") == "reporting_link":
                break
            self.session.press_keys(KEY_TAB)
        else:
            self.fail("Tab never reached the opening entry")
        self.session.press_keys(KEY_ENTER)
        dialog = a11y.wait_for_dialog(self.rig.pid)
        self.rig.capture_screen("start-page-message.png")
        self.assertIn(NO_DATA_MESSAGE, dialog.labels)
        self.assertEqual(list(dialog.buttons), ["OK"])
        self.assertEqual(dialog.role, "alert")
        self.assertEqual(dialog.name, "Information")  # GTK's accessible name for the information kind
        main = self.rig.main_window()
        owned = self.owned_windows()
        self.assertEqual([(w.name, w.transient_for) for w in owned], [(PRODUCT_NAME, main.xid)])
        self.assertTrue(self.session.url().startswith(PAGE_ORIGIN))

        dialog.press("OK")
        a11y.wait_no_dialog(self.rig.pid)
        self.session.wait_for(lambda: self.owned_windows() == [], what="the message box to close")
        self.assertTrue(self.rig.running())
        self.assertEqual(self.rig.main_window().name, PRODUCT_NAME)
        self.assertEqual(self.reporting.requests, [])
        # The same kind of pointer click does reach the page: on the form entry it opens the form.
        self.session.pointer_click(self.session.find("a[href='form.html']"))
        self.rig.wait_for_page("/form.html")
