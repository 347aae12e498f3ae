"""HTTP authentication asks in a dialog of ours; cancelling shows the server's own answer page."""
import pyatspi

from rig import a11y
from rig.webapp_tools import PASSWORD, USER
from tools_case import ToolsCase


def is_login_dialog(dialog):
    return "Anmelden" in dialog.buttons and "Abbrechen" in dialog.buttons


class Authentication(ToolsCase):
    @staticmethod
    def fields(dialog):
        fields = a11y.entries(dialog.accessible)
        secret = [f for f in fields if f.getRole() == pyatspi.ROLE_PASSWORD_TEXT]
        plain = [f for f in fields if f.getRole() != pyatspi.ROLE_PASSWORD_TEXT]
        assert len(secret) == 1 and len(plain) == 1, fields
        return plain[0], secret[0]

    def ask(self):
        self.open_page("/tools/")
        self.session.execute("location.href = '/tools/secret'")
        dialog = a11y.wait_for_dialog(self.rig.pid, predicate=is_login_dialog)
        print(f"dialog: {dialog!r}")
        self.assertTrue(any(f"127.0.0.1:{self.reporting.port}" in label for label in dialog.labels), dialog.labels)
        return dialog

    def test_basic_authentication_signs_in(self):
        dialog = self.ask()
        user, password = self.fields(dialog)
        a11y.set_text(user, USER)
        a11y.set_text(password, PASSWORD)
        print(f"screen: {self.rig.capture_screen('authentication-dialog.png')}")
        dialog.press("Anmelden")
        a11y.wait_no_dialog(self.rig.pid)
        self.wait_for_url(self.url("/tools/secret"))
        self.session.wait_for(lambda: self.heading() == f"Willkommen, {USER}", what="the protected page")
        sent = self.reporting.requests_for("/tools/secret")[-1][3].get("authorization", "")
        self.assertTrue(sent.startswith("Basic "), sent)

    def test_wrong_password_asks_again_and_cancel_shows_the_servers_page(self):
        dialog = self.ask()
        user, password = self.fields(dialog)
        a11y.set_text(user, USER)
        a11y.set_text(password, "falsch")
        dialog.press("Anmelden")
        again = a11y.wait_for_dialog(self.rig.pid, predicate=lambda d: is_login_dialog(d) and any(
            "nicht richtig" in label for label in d.labels))
        again.press("Abbrechen")
        a11y.wait_no_dialog(self.rig.pid)
        self.session.wait_for(lambda: self.heading() == "Anmeldung erforderlich", what="the server's 401 page")
