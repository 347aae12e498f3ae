"""Permission requests: the reporting service's origin is asked in a dialog of ours and the answer
is kept for the run; every other origin is refused without a question."""
import time

from rig import a11y, servers
from tools_case import ToolsCase



def is_permission_dialog(dialog):
    return "Erlauben" in dialog.buttons and "Ablehnen" in dialog.buttons


class Permissions(ToolsCase):
    def ask(self):
        # The engine takes a notification request only from a user's action: a real click.
        self.session.execute("window.__answer = 'not asked'")
        self.session.pointer_click(self.session.find("#notify"))

    def answer(self):
        return self.session.execute("return window.__answer")

    def wait_answer(self):
        return self.session.wait_for(lambda: self.answer() if self.answer() not in ("pending", "not asked") else None,
                                     what="the permission answer")

    def test_service_is_asked_once_and_other_origins_are_refused(self):
        self.open_page("/tools/a")
        self.ask()
        dialog = a11y.wait_for_dialog(self.rig.pid, predicate=is_permission_dialog)
        print(f"dialog: {dialog!r}")
        text = " ".join(dialog.labels)
        self.assertIn(f"127.0.0.1:{self.reporting.port}", text)
        self.assertIn("Benachrichtigungen", text)
        print(f"screen: {self.rig.capture_screen('permission-dialog.png')}")
        dialog.press("Erlauben")
        self.assertEqual(self.wait_answer(), "granted")

        # Kept for the run: another page of the service is not asked again.
        self.open_page("/tools/b")
        self.ask()
        self.assertEqual(self.wait_answer(), "granted")
        self.assertEqual(a11y.dialogs(self.rig.pid), [])

        # Another origin: refused, without a question.
        other = servers.LoopbackServer(default=lambda h, q: servers.reply(
            h, 200, servers.html_page("Fremd", "fremd"), "text/html; charset=utf-8"))
        self.addCleanup(other.stop)
        self.session.navigate(f"http://localhost:{other.port}/")
        self.session.execute("const b = document.createElement('button'); b.id = 'notify'; b.textContent = 'x';"
                             "b.onclick = () => { window.__answer = 'pending';"
                             " Notification.requestPermission().then(p => { window.__answer = p; }); };"
                             "document.body.appendChild(b);")
        self.ask()
        self.assertEqual(self.wait_answer(), "denied")
        time.sleep(1)
        self.assertEqual(a11y.dialogs(self.rig.pid), [])

    def test_refusal_is_kept_too(self):
        self.open_page("/tools/a")
        self.ask()
        a11y.wait_for_dialog(self.rig.pid, predicate=is_permission_dialog).press("Ablehnen")
        self.assertEqual(self.wait_answer(), "denied")
        self.ask()
        self.assertEqual(self.wait_answer(), "denied")
        self.assertEqual(a11y.dialogs(self.rig.pid), [])
