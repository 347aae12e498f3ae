"""The page set as the build packs it, read from the source tree, for byte-for-byte comparisons."""
import os

# Content types by page-table path, for the entries whose type does not follow from the folder.
_TYPES = {".html": "text/html", ".css": "text/css", ".js": "text/javascript", ".png": "image/png",
          ".jpg": "image/jpeg", ".svg": "image/svg+xml"}


def page_files(config):
    """{page path: file the build packs for it}"""
    root = config["page_root"]
    files = {}
    for folder, _dirs, names in os.walk(root):
        for name in names:
            full = os.path.join(folder, name)
            files["/" + os.path.relpath(full, root).replace(os.sep, "/")] = full
    files["/js/main.js"] = config["generated_main_js"]  # carries the build's reporting host
    for rel in ("css/bootstrap.min.css", "js/bootstrap.min.js"):
        files["/" + rel] = os.path.join(config["bootstrap_dir"], rel)
    return files


def expected_type(path):
    return _TYPES[os.path.splitext(path)[1]]


def read(path):
    with open(path, "rb") as f:
        return f.read()
