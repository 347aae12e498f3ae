"""Serving the page set from the page origin, as the web view's own fetch sees it."""
import base64

from rig.harness import PAGE_ORIGIN, ProgramCase
from rig.pages import expected_type, page_files, read

# Fetches every path from the current page and hands back status, headers and body (Base64).
FETCH_ALL = """
const paths = arguments[0], done = arguments[arguments.length - 1];
async function one(path) {
  const response = await fetch(path);
  const bytes = new Uint8Array(await response.arrayBuffer());
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return {path: path, status: response.status, headers: Array.from(response.headers.entries()), body: btoa(text)};
}
Promise.all(paths.map(one)).then(done, e => done({error: String(e)}));
"""


class Serving(ProgramCase):
    timeout = 150

    def fetch(self, paths):
        result = self.session.execute_async(FETCH_ALL, paths)
        if isinstance(result, dict):
            self.fail(f"fetch failed in the page: {result['error']}")
        return {r["path"]: (r["status"], dict(r["headers"]), base64.b64decode(r["body"])) for r in result}

    def assert_answer(self, answer, content_type, body):
        status, headers, got = answer
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("content-type"), content_type)
        self.assertEqual(headers.get("access-control-allow-origin"), PAGE_ORIGIN)
        # Only pages carry a policy, and only the one that keeps other sites from framing them.
        if content_type == "text/html":
            self.assertEqual(headers.get("content-security-policy"), "frame-ancestors 'self'")
        else:
            self.assertNotIn("content-security-policy", headers)
        self.assertEqual(len(got), len(body))
        self.assertTrue(got == body, "body differs from the packed file")

    def test_every_entry_with_its_type(self):
        files = page_files(self.config)
        svgs = sorted(p for p in files if p.startswith("/assets/") and p.endswith(".svg"))
        self.assertEqual(len(svgs), 2, f"the page set should carry two template pictures, has {svgs}")
        self.assertEqual(len(files), 10, sorted(files))
        self.assertEqual(self.session.execute("return location.origin"), PAGE_ORIGIN)
        answers = self.fetch(["/"] + sorted(files))
        self.assert_answer(answers["/"], "text/html", read(files["/index.html"]))
        for path in sorted(files):
            with self.subTest(path):
                self.assert_answer(answers[path], expected_type(path), read(files[path]))

    def test_fallbacks(self):
        files = page_files(self.config)
        start = ("text/html", read(files["/index.html"]))
        cases = [
            (PAGE_ORIGIN, start),
            ("/form", ("text/html", read(files["/form.html"]))),
            ("/index.html?x=1#top", start),
            ("/css/styles.css/", ("text/css", read(files["/css/styles.css"]))),
            ("/images/brixo%2Epng", ("image/png", read(files["/images/brixo.png"]))),
            ("/css//styles.css", ("text/css", read(files["/css/styles.css"]))),
            ("/CSS/styles.css", start),
            ("/favicon.ico", start),
            ("/no/such/page", start),
        ]
        answers = self.fetch([path for path, _ in cases])
        for path, (content_type, body) in cases:
            with self.subTest(path):
                self.assert_answer(answers[path], content_type, body)
