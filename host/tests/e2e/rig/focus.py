"""Keyboard focus on the pages, measured in screenshots: how strongly the pixels around a control change
when it takes the focus, compared with the same pixels while nothing has it.

The figure for a control is the contrast of the best closed ring, one pixel wide, that runs around
the control's centre within a few pixels of its box and on which every pixel changed by at least that
contrast ratio (WCAG's ratio of the relative luminances of the unfocused and the focused colour). A
focus indication that is a clear outline, a changed border or a changed fill all make such a ring; a
faint glow, a blinking caret or a change on one side only do not."""
import functools
import heapq
import struct
import subprocess
import time

from .webdriver import KEY_TAB

# How far outside its box a control's focus indication may lie (CSS pixels).
RING_MARGIN = 12


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    return struct.unpack(">II", data[16:24])


def _channel(v):
    v /= 255.0
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


@functools.lru_cache(maxsize=65536)
def luminance(rgb):
    r, g, b = rgb
    return 0.2126 * _channel(r) + 0.7152 * _channel(g) + 0.0722 * _channel(b)


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    hi, lo = max(la, lb), min(la, lb)
    return (hi + 0.05) / (lo + 0.05)


@functools.lru_cache(maxsize=4)
def _rgb(png):
    """The screenshot's pixels as raw RGB bytes, decoded by ImageMagick (once per screenshot)."""
    width, height = png_size(png)
    out = subprocess.run(["convert", "png:-", "-alpha", "off", "-depth", "8", "rgb:-"], input=png,
                         capture_output=True, check=True, timeout=60).stdout
    if len(out) != width * height * 3:
        raise ValueError(f"expected {width}x{height} pixels, got {len(out)} bytes")
    return out


def region(png, left, top, width, height):
    """The pixels of a rectangle of the screenshot, row by row, as (r, g, b)."""
    raw, stride = _rgb(png), png_size(png)[0] * 3
    pixels = []
    for row in range(top, top + height):
        line = raw[row * stride + left * 3:row * stride + (left + width) * 3]
        pixels += [tuple(line[i:i + 3]) for i in range(0, len(line), 3)]
    return pixels


def ring_contrast(unfocused_png, focused_png, rect, scale=1.0, margin=RING_MARGIN):
    """The figure described above for the control whose box (CSS pixels: x, y, width, height in the
    viewport) is `rect`. The search stays within `margin` of the box and within the screenshot."""
    image_w, image_h = png_size(focused_png)
    if png_size(unfocused_png) != (image_w, image_h):
        raise ValueError("the two screenshots differ in size")
    x, y, w, h = (v * scale for v in rect)
    m = margin * scale
    left, top = max(0, int(x - m)), max(0, int(y - m))
    right, bottom = min(image_w, int(x + w + m + 1)), min(image_h, int(y + h + m + 1))
    width, height = right - left, bottom - top
    before = region(unfocused_png, left, top, width, height)
    after = region(focused_png, left, top, width, height)
    change = [contrast(b, a) if b != a else 1.0 for b, a in zip(before, after)]

    # A ring of ratio t around the centre exists exactly when every path from the centre to the edge
    # of the region crosses a pixel of ratio >= t: the figure is the smallest, over all such paths,
    # of the largest ratio met on the way (the centre pixel itself does not count).
    start = min(height - 1, int(y + h / 2) - top) * width + min(width - 1, int(x + w / 2) - left)
    best = [float("inf")] * (width * height)
    best[start] = 0.0
    queue = [(0.0, start)]
    while queue:
        cost, at = heapq.heappop(queue)
        if cost > best[at]:
            continue
        r, c = divmod(at, width)
        if r in (0, height - 1) or c in (0, width - 1):
            return cost
        for step_to in (at - width, at + width, at - 1, at + 1):
            step = max(cost, change[step_to])
            if step < best[step_to]:
                best[step_to] = step
                heapq.heappush(queue, (step, step_to))
    raise AssertionError("unreachable: the region has an edge")


def settle(session):
    """Waits until focus transitions (Bootstrap's take 0.15 s) have ended and the frame is drawn."""
    time.sleep(0.4)
    session.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))")


def rect_of(session, selector):
    return session.execute("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                           "return [r.x, r.y, r.width, r.height, window.devicePixelRatio]", selector)


def measure_focus_rings(session, controls):
    """Takes the focus off the page, then moves it with Tab through `controls` (CSS selectors, in
    their expected Tab order) and gives back [(selector, figure)]; the figure is None for a control
    that the Tab key did not reach in that order."""
    session.execute("document.activeElement && document.activeElement.blur()")
    settle(session)
    unfocused = session.screenshot_png()
    # The first Tab may have to move the focus into the page first.
    for _ in range(4):
        session.press_keys(KEY_TAB)
        if session.execute("return document.activeElement.matches(arguments[0])", controls[0]):
            break
    figures = []
    for i, selector in enumerate(controls):
        if i:
            session.press_keys(KEY_TAB)
        if not session.execute("return document.activeElement.matches(arguments[0])", selector):
            figures.append((selector, None))
            continue
        settle(session)
        focused = session.screenshot_png()
        *rect, scale = rect_of(session, selector)
        figures.append((selector, round(ring_contrast(unfocused, focused, rect, scale), 2)))
    return figures
