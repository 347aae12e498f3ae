"""A failed top-level load shows our German error page with the failed address, "Erneut versuchen"
and "Zur Startseite"; an untrusted certificate is never let past."""
import socket
import subprocess
import time

from rig import servers
from rig.harness import PAGE_ORIGIN, ProgramCase

READ_PAGE = """
const text = (id) => { const e = document.getElementById(id); return e ? e.textContent : null; };
return {headline: text("headline"), cause: text("cause"), address: text("address"),
        links: [...document.querySelectorAll("a")].map(a => [a.id, a.textContent, a.getAttribute("href")]),
        buttons: document.querySelectorAll("button, form, input").length,
        scripts: document.scripts.length, bridge: typeof window.ravelin, href: location.href,
        card: !!document.querySelector(".card .card-header.login-header img[alt='MERVAK Logo']"),
        logo: (() => { const i = document.querySelector(".login-header img"); return i ? i.naturalWidth : 0; })()};
"""


def red_pixels(path):
    """Pixels of exactly the primary button's red."""
    out = subprocess.run(["convert", path, "-fill", "black", "+opaque", "rgb(228,38,24)", "-fill", "white",
                          "-opaque", "rgb(228,38,24)", "-format", "%[fx:round(mean*w*h)]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return int(out.strip())


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ErrorPageCase(ProgramCase):
    def wait_painted(self, name):
        """The screen must show the page, not only the document hold it: waits for the red of the
        "Erneut versuchen" button (the start page has that red only in its small logo)."""
        shot = self.rig.artifact_path(name)

        def painted():
            with open(shot, "wb") as f:
                f.write(self.session.screenshot_png())
            return red_pixels(shot) > 3000
        started = time.monotonic()
        self.session.wait_for(painted, timeout=30, interval=0.25, what="the error page on screen")
        print(f"error page on screen {time.monotonic() - started:.1f}s after its document was there")
        return shot

    def wait_error_page(self, address):
        seen = []

        def shown():
            page = self.session.execute(READ_PAGE)
            seen[:] = [page, self.session.url()]
            # The page has no address of its own (no origin, nothing to reach); the window is bound to the
            # failed address, as the history and WebDriver's current address show.
            return page if page["headline"] and page["href"] == "about:blank" and self.session.url() == address else None
        try:
            return self.session.wait_for(shown, timeout=30, what=f"the error page for {address}")
        except TimeoutError as e:
            raise AssertionError(f"{e}; the page read last: {seen!r}") from None


class RefusedConnection(ErrorPageCase):
    def test_refused_port_shows_the_error_page_and_retry_loads_the_address(self):
        port = closed_port()
        address = f"http://127.0.0.1:{port}/bericht?anlage=A&passwort=geheim"
        self.session.navigate(address)
        page = self.wait_error_page(address)
        self.assertEqual(page["headline"], "Die Seite ist nicht erreichbar")
        self.assertEqual(page["cause"], "Der Server ist nicht erreichbar.")
        self.assertEqual(page["address"], f"http://127.0.0.1:{port}/bericht")  # the password stays out of sight
        self.assertEqual(page["links"], [["retry", "Erneut versuchen", address], ["start", "Zur Startseite", PAGE_ORIGIN + "/"]])
        self.assertEqual((page["buttons"], page["scripts"], page["bridge"]), (0, 0, "undefined"))
        self.assertTrue(page["card"])
        self.assertEqual(page["logo"], 284)
        self.wait_painted("error-page-refused.png")

        # Now the server is there: "Erneut versuchen" loads the failed address.
        server = servers.LoopbackServer(port=port, default=lambda h, q: servers.reply(
            h, 200, servers.html_page("Bericht", "Bericht da"), "text/html; charset=utf-8"))
        self.addCleanup(server.stop)
        self.session.find("#retry").click()
        self.session.wait_for(lambda: self.session.execute(
            "const h = document.getElementById('heading'); return h && h.textContent") == "Bericht da",
            what="the retried page")
        self.assertEqual(server.requests_for("/bericht")[-1][2], {"anlage": ["A"], "passwort": ["geheim"]})

    def test_zur_startseite_and_the_history_lead_back_to_the_start_page(self):
        address = f"http://127.0.0.1:{closed_port()}/"
        self.session.navigate(address)
        self.wait_error_page(address)
        self.session.find("#start").click()
        self.rig.wait_for_page("/")
        self.assertEqual(self.rig.invoke("load_account_data"), ["rejected", "Config file not found"])
        # The error page stays in the history like the page it stands for; back and forth work.
        self.session.back()
        self.wait_error_page(address)
        self.session.back()
        self.rig.wait_for_page("/")

    def test_unknown_host_name(self):
        address = "http://ravelin-test.invalid/"
        self.session.navigate(address)
        page = self.wait_error_page(address)
        self.assertEqual(page["headline"], "Die Seite ist nicht erreichbar")
        self.assertIn(page["cause"], ("Der Name des Servers ist unbekannt.",
                                      "Das Netzwerk oder der Server ist nicht erreichbar."))


class UntrustedCertificate(ErrorPageCase):
    def before_launch(self):
        # A certificate from a CA that nobody trusts; this case must not tell WebDriver to accept it.
        _ca, pem, key = self.rig.certificates()
        self.server = servers.LoopbackServer(certificate=(pem, key), default=lambda h, q: servers.reply(
            h, 200, servers.html_page("Geheim", "nicht zu sehen"), "text/html; charset=utf-8"))
        self.addCleanup(self.server.stop)
        original = self.rig.capabilities

        def strict():
            caps = original()
            caps["alwaysMatch"]["acceptInsecureCerts"] = False
            return caps
        self.rig.capabilities = strict

    def test_untrusted_certificate_shows_the_error_page_without_a_way_past(self):
        address = self.server.origin + "/reporting/login?anlage=A&passwort=p"
        self.session.navigate(address)
        page = self.wait_error_page(address)
        with open(self.rig.program_log, encoding="utf-8", errors="replace") as f:
            cancelled = "login failed: g-io-error-quark 19 Operation was cancelled" in f.read()
        if page["headline"] == "Die Seite kann nicht geladen werden" and cancelled:
            # WebKitGTK now and then (a cold start in about one run of ten) ends the first connection to a
            # refused certificate as a cancelled one, without telling the certificate failure: the refusal
            # stands, the page just cannot name it. Asked again, the engine must tell the certificate.
            print("note: the engine ended the first attempt as cancelled; asking again")
            self.session.execute("window.__before_second = true")
            self.session.navigate(address)
            self.session.wait_for(lambda: self.session.execute(
                "return window.__before_second === undefined && document.readyState === 'complete'"),
                timeout=30, what="the error page of the second attempt")
            page = self.wait_error_page(address)
        self.assertEqual(page["headline"], "Die Verbindung ist nicht sicher")
        self.assertEqual(page["cause"], "Die Verbindung ist nicht sicher: das Zertifikat des Servers wird nicht anerkannt.")
        self.assertEqual(page["address"], self.server.origin + "/reporting/login")
        self.assertEqual(page["links"], [["retry", "Erneut versuchen", address], ["start", "Zur Startseite", PAGE_ORIGIN + "/"]])
        self.assertEqual(page["buttons"], 0)
        shot = self.wait_painted("error-page-tls.png")
        screen = self.rig.capture_screen("error-page-tls-screen.png")
        self.assertGreater(red_pixels(screen), 3000)
        print(f"screenshots: {shot}, {screen}")

        # Retrying checks the certificate again and fails again; nothing was ever asked of the server.
        # The error page shown now is marked, so that the one made anew is told from it.
        self.session.execute("window.__before_retry = true")
        self.session.find("#retry").click()
        self.session.wait_for(lambda: self.session.execute(
            "return window.__before_retry === undefined && document.readyState === 'complete'"),
            timeout=30, what="the error page made anew by the retry",
            seen=lambda: self.session.execute("return [location.href, document.readyState, !!window.__before_retry]"))
        self.assertEqual(self.wait_error_page(address)["headline"], "Die Verbindung ist nicht sicher")
        self.assertEqual(self.server.requests, [])
        self.session.find("#start").click()
        self.rig.wait_for_page("/")
