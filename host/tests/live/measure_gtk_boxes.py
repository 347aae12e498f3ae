#!/usr/bin/python3
"""Measures the start page's boxes (logo, the two entries) as WebKitGTK, the GTK layer's engine, lays
it out in the window's 1200 x 800 client area, from the page set and Bootstrap's dist, served through
a custom scheme as the GTK layer does. Prints JSON; its output is kept as gtk_start_page_boxes.json
for the live tier, which compares the Windows program's boxes with it.

    xvfb-run -a /usr/bin/python3 host/tests/live/measure_gtk_boxes.py [BOOTSTRAP_DIST] > host/tests/live/gtk_start_page_boxes.json
"""
import json
import mimetypes
import pathlib
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[3]
BOOTSTRAP = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ROOT / "node_modules/bootstrap/dist")
BOXES = """(() => {
  const box = (e) => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].map(Math.round); };
  const entries = document.querySelectorAll('.list-group-item');
  return JSON.stringify({logo: box(document.querySelector('.login-header img')), open: box(entries[0]),
                         form: box(entries[1])});
})()"""


def serve(request):
    path = request.get_path().lstrip("/") or "index.html"
    file = ROOT / "src" / path
    if path in ("css/bootstrap.min.css", "js/bootstrap.min.js"):
        file = BOOTSTRAP / path
    data = file.read_bytes() if file.is_file() else b""
    stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data))
    request.finish(stream, len(data), mimetypes.guess_type(str(file))[0] or "text/html")


def main():
    context = WebKit2.WebContext.get_default()
    context.register_uri_scheme("ravelin", serve)
    context.get_security_manager().register_uri_scheme_as_secure("ravelin")
    window = Gtk.Window()
    window.set_default_size(1200, 800)
    view = WebKit2.WebView.new_with_context(context)
    window.add(view)
    window.show_all()
    result = {}

    def measured(source, task):
        value = view.evaluate_javascript_finish(task)
        result.update(json.loads(value.to_string()))
        Gtk.main_quit()

    def loaded(source, event):
        if event == WebKit2.LoadEvent.FINISHED:
            GLib.timeout_add(500, lambda: view.evaluate_javascript(BOXES, -1, None, None, None, measured) and False)

    view.connect("load-changed", loaded)
    view.load_uri("ravelin://app.localhost/index.html")
    GLib.timeout_add_seconds(30, Gtk.main_quit)
    Gtk.main()
    size = [view.get_allocated_width(), view.get_allocated_height()]
    if not result or size != [1200, 800]:
        sys.exit(f"not measured (view {size})")
    print(json.dumps(result))


if __name__ == "__main__":
    main()
