"""Pages of any other origin get no bridge, no host alert, and no answer from the host."""
import json
import os
import time

from rig import servers, x11
from rig.harness import PAGE_ORIGIN, PRODUCT_NAME, ProgramCase

HANDLER = "ravelin"  # the name under which the web view exposes the host's message handler

# Posts one message straight to the host's handler and reports what came back within two seconds.
POST_DIRECTLY = """
const name = arguments[0], message = arguments[1], done = arguments[arguments.length - 1];
const handlers = window.webkit && window.webkit.messageHandlers;
const handler = handlers ? handlers[name] : undefined;
if (!handler) { done(["no handler"]); return; }
let answer;
try { answer = handler.postMessage(message); } catch (e) { done(["threw", String(e)]); return; }
if (!answer || typeof answer.then !== "function") { done(["returned", answer === undefined ? null : String(answer)]); return; }
const timer = setTimeout(() => done(["pending"]), 2000);
answer.then(v => { clearTimeout(timer); done(["fulfilled", v === undefined ? "<undefined>" : v]); },
            e => { clearTimeout(timer); done(["rejected", String(e)]); });
"""

FORGED_SAVE = {"token": "0" * 64, "cmd": "save_account_data", "args": {"customer": "fremd", "password": "geheim"}}
FORGED_ALERT = {"token": "0" * 64, "event": "alert", "text": "fremd"}


class ForgedMessages(ProgramCase):
    def assert_no_host_answer(self, outcome):
        # The web view settles an unanswered message with undefined; the host's answer would be a JSON text.
        self.assertIn(outcome, (["fulfilled", "<undefined>"], ["pending"]))

    def assert_nothing_written_nor_shown(self):
        time.sleep(1.0)  # a write or a dialog would follow the message quickly
        self.assertFalse(os.path.exists(os.path.dirname(self.rig.account_file())))
        owned = [w for w in self.rig.x().top_levels() if w.viewable and w.transient_for is not None]
        self.assertEqual(owned, [])
        self.assertEqual(len(self.rig.x().viewable_named(PRODUCT_NAME)), 1)

    def forge(self):
        for message in (FORGED_SAVE, FORGED_ALERT):
            for form in (json.dumps(message), message):
                with self.subTest(message=message, form=type(form).__name__):
                    outcome = self.session.execute_async(POST_DIRECTLY, HANDLER, form)
                    print(f"direct {message.get('cmd') or message.get('event')} as {type(form).__name__}: {outcome}")
                    self.assert_no_host_answer(outcome)

    def test_foreign_page_gets_no_bridge_and_no_answer(self):
        page = servers.LoopbackServer(default=lambda h, q: servers.reply(
            h, 200, servers.html_page("Fremde Seite", "fremd"), "text/html; charset=utf-8"))
        self.addCleanup(page.stop)
        self.session.navigate(page.origin + "/fremd.html")
        self.session.wait_for(lambda: self.session.execute("return document.readyState") == "complete",
                              what="foreign page")
        self.assertEqual(self.session.execute("return location.origin"), page.origin)
        self.assertEqual(self.session.execute("return typeof window.ravelin"), "undefined")
        self.forge()
        self.assert_nothing_written_nor_shown()

    def test_foreign_page_keeps_the_web_views_own_alert(self):
        page = servers.LoopbackServer(default=lambda h, q: servers.reply(
            h, 200, servers.html_page("Fremde Seite", "fremd"), "text/html; charset=utf-8"))
        self.addCleanup(page.stop)
        self.session.navigate(page.origin + "/")
        self.session.execute("setTimeout(() => window.alert('Hallo von fremd'), 0)")
        self.assertEqual(self.session.wait_for(self.session.alert_text, what="the web view's alert"), "Hallo von fremd")
        self.session.dismiss_alert()
        self.assert_nothing_written_nor_shown()

    def test_own_page_ignores_messages_without_this_runs_token(self):
        self.assertEqual(self.session.execute("return location.origin"), PAGE_ORIGIN)
        self.forge()
        self.assert_nothing_written_nor_shown()
