"""What both engines' accessibility cases share: the pages' controls in Tab order, the states a
user meets, and the checks on one page."""
from . import axe, focus

# Each page's controls, in the order the Tab key must reach them.
CONTROLS = {
    "/index.html": ["#reporting_link", "a[href='form.html']"],
    "/form.html": ["#customer", "#password", "button[type='submit']", "a[href='index.html']"],
}

# The least contrast between unfocused and focused pixels over a ring around a focused control.
MIN_FOCUS_CONTRAST = 3.0

STORED = ["A&B 1", "geheim"]


def fill_form(session):
    session.find("#customer").send_keys("Anlage 7")
    session.find("#password").send_keys("geheim")
    session.execute("document.activeElement.blur()")


def focus_failures(label, session, path):
    """Measures every control of the page shown; prints the figures and gives back the failures."""
    failures = []
    for selector, figure in focus.measure_focus_rings(session, CONTROLS[path]):
        print(f"focus ring {label}: {path} {selector}: "
              + ("not reached by Tab in order" if figure is None else f"{figure:.2f}:1"), flush=True)
        if figure is None or figure < MIN_FOCUS_CONTRAST:
            failures.append(f"{path} {selector}: {figure}")
    return failures


def axe_failures(label, session, axe_source):
    found = axe.violations(session, axe_source)
    print(f"axe {label}: {len(found)} rules violated: {axe.describe(found)}", flush=True)
    return found


# The least contrast of a field's border against the card around it.
MIN_BORDER_CONTRAST = 3.0


def border_failures(label, session):
    """The contrast of each form field's left border against the card beside it, measured in a
    screenshot while nothing has the focus."""
    session.execute("document.activeElement && document.activeElement.blur()")
    focus.settle(session)
    shot = session.screenshot_png()
    failures = []
    for selector in ("#customer", "#password"):
        x, y, _w, h, scale = focus.rect_of(session, selector)
        row = int((y + h / 2) * scale)
        # The border is one CSS pixel wide; a fractional position spreads it over two device pixels.
        outside = focus.region(shot, int((x - 4) * scale), row, 1, 1)[0]
        border = max((focus.region(shot, int(x * scale) + dx, row, 1, 1)[0] for dx in (-1, 0, 1)),
                     key=lambda p: focus.contrast(p, outside))
        figure = focus.contrast(border, outside)
        print(f"field border {label}: {selector}: {figure:.2f}:1", flush=True)
        if figure < MIN_BORDER_CONTRAST:
            failures.append(f"{selector}: {figure:.2f}")
    return failures


def check_card_reachable(case, session, last):
    """The card starts at the top left, needs no sideways scrolling, and its last control can be
    scrolled into view; the header is what shows at the top."""
    session.execute("window.scrollTo({top: 0, left: 0, behavior: 'instant'})")
    header = session.execute("const r = document.querySelector('.login-header').getBoundingClientRect();"
                             "return [r.left, r.top, r.right, r.bottom, innerWidth, innerHeight,"
                             " document.documentElement.scrollWidth, document.documentElement.scrollHeight]")
    left, top, right, bottom, width, height, scroll_width, scroll_height = header
    case.assertGreaterEqual(left, 0)
    case.assertGreaterEqual(top, 0)
    case.assertLessEqual(bottom, height)
    case.assertLessEqual(right, width)
    case.assertLessEqual(scroll_width, width, "the page needs sideways scrolling")
    case.assertTrue(session.execute(
        "const r = document.querySelector('.login-header').getBoundingClientRect();"
        "return document.querySelector('.login-header').contains("
        " document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2))"), "the header is covered")
    session.execute("window.scrollTo({top: document.documentElement.scrollHeight, behavior: 'instant'})")
    case.assertTrue(session.execute(
        "const e = document.querySelector(arguments[0]); const r = e.getBoundingClientRect();"
        "return r.top >= 0 && r.bottom <= innerHeight && e.contains(document.elementFromPoint("
        " r.left + r.width / 2, r.top + r.height / 2))", last), f"{last} cannot be scrolled into view")
    return scroll_height
