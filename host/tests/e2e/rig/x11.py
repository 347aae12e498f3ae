"""Just enough Xlib through ctypes to find the program's top-level windows, read their titles and
sizes, and ask them to close the way a window manager would (WM_DELETE_WINDOW)."""
import ctypes
import ctypes.util

_xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")

Window = ctypes.c_ulong
Atom = ctypes.c_ulong


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", Window), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(XErrorEvent))

_xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
_xlib.XOpenDisplay.restype = ctypes.c_void_p
_xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
_xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_xlib.XDefaultRootWindow.restype = Window
_xlib.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                             ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
_xlib.XQueryTree.restype = ctypes.c_int
_xlib.XFree.argtypes = [ctypes.c_void_p]
_xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(XWindowAttributes)]
_xlib.XGetWindowAttributes.restype = ctypes.c_int
_xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_xlib.XInternAtom.restype = Atom
_xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, Window, Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int,
                                     Atom, ctypes.POINTER(Atom), ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_void_p)]
_xlib.XGetWindowProperty.restype = ctypes.c_int
_xlib.XGetTransientForHint.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window)]
_xlib.XGetTransientForHint.restype = ctypes.c_int
_xlib.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
_xlib.XSendEvent.restype = ctypes.c_int
_xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_xlib.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(Window), ctypes.POINTER(ctypes.c_int)]
_xlib.XSetInputFocus.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_ulong]
_xlib.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_xlib.XSetErrorHandler.restype = ctypes.c_void_p


# Windows come and go while we look (dialogs, WebKit's helper windows): a BadWindow must not end
# the test process, which is what Xlib's default handler would do.
@_ERROR_HANDLER
def _ignore_errors(_display, _event):
    return 0


_xlib.XSetErrorHandler(_ignore_errors)

IS_VIEWABLE = 2
CLIENT_MESSAGE = 33
ANY_PROPERTY_TYPE = 0


class TopLevel:
    def __init__(self, xid, name, width, height, x, y, viewable, transient_for):
        self.xid = xid
        self.name = name
        self.width = width
        self.height = height
        self.x = x
        self.y = y
        self.viewable = viewable
        self.transient_for = transient_for

    def __repr__(self):
        return (f"TopLevel(0x{self.xid:x}, {self.name!r}, {self.width}x{self.height}+{self.x}+{self.y}, "
                f"viewable={self.viewable}, transient_for={self.transient_for and hex(self.transient_for)})")


class Display:
    def __init__(self, name):
        self._dpy = _xlib.XOpenDisplay(name.encode())
        if not self._dpy:
            raise OSError(f"cannot open X display {name}")
        self._root = _xlib.XDefaultRootWindow(self._dpy)

    def close(self):
        if self._dpy:
            _xlib.XCloseDisplay(self._dpy)
            self._dpy = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _atom(self, name):
        return _xlib.XInternAtom(self._dpy, name.encode(), False)

    def _property(self, xid, name):
        actual_type = Atom()
        actual_format = ctypes.c_int()
        nitems = ctypes.c_ulong()
        remaining = ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = _xlib.XGetWindowProperty(self._dpy, xid, self._atom(name), 0, 1 << 16, False, ANY_PROPERTY_TYPE,
                                          ctypes.byref(actual_type), ctypes.byref(actual_format),
                                          ctypes.byref(nitems), ctypes.byref(remaining), ctypes.byref(data))
        if status != 0 or not data.value:
            return None
        try:
            if actual_format.value != 8:
                return None
            return ctypes.string_at(data.value, nitems.value)
        finally:
            _xlib.XFree(data)

    def title(self, xid):
        """The window's title as a window manager would show it: _NET_WM_NAME, else WM_NAME."""
        raw = self._property(xid, "_NET_WM_NAME")
        if raw is None:
            raw = self._property(xid, "WM_NAME")
        return None if raw is None else raw.decode("utf-8", "replace")

    def wm_name(self, xid):
        raw = self._property(xid, "WM_NAME")
        return None if raw is None else raw.decode("latin-1")

    def top_levels(self):
        """The children of the root window (there is no window manager, so nothing reparents them)."""
        root_ret, parent_ret = Window(), Window()
        children = ctypes.POINTER(Window)()
        count = ctypes.c_uint()
        if not _xlib.XQueryTree(self._dpy, self._root, ctypes.byref(root_ret), ctypes.byref(parent_ret),
                                ctypes.byref(children), ctypes.byref(count)):
            return []
        xids = [children[i] for i in range(count.value)]
        if children:
            _xlib.XFree(children)
        result = []
        for xid in xids:
            attrs = XWindowAttributes()
            if not _xlib.XGetWindowAttributes(self._dpy, xid, ctypes.byref(attrs)):
                continue
            if attrs.override_redirect:
                continue
            owner = Window()
            transient = owner.value if _xlib.XGetTransientForHint(self._dpy, xid, ctypes.byref(owner)) else None
            result.append(TopLevel(xid, self.title(xid), attrs.width, attrs.height, attrs.x, attrs.y,
                                   attrs.map_state == IS_VIEWABLE, transient))
        return result

    def viewable_named(self, name):
        return [w for w in self.top_levels() if w.viewable and w.name == name]

    def focused_top_level(self):
        """The top-level window that holds the keyboard focus or contains the window that does;
        None when no window has it."""
        focus, revert = Window(), ctypes.c_int()
        _xlib.XGetInputFocus(self._dpy, ctypes.byref(focus), ctypes.byref(revert))
        xid = focus.value
        while xid not in (0, 1, self._root):  # None, PointerRoot
            root_ret, parent = Window(), Window()
            children = ctypes.POINTER(Window)()
            count = ctypes.c_uint()
            if not _xlib.XQueryTree(self._dpy, xid, ctypes.byref(root_ret), ctypes.byref(parent),
                                    ctypes.byref(children), ctypes.byref(count)):
                return None
            if children:
                _xlib.XFree(children)
            if parent.value == self._root:
                return xid
            xid = parent.value
        return None

    def drop_focus(self):
        """Takes the keyboard focus away from every window, as a click on another program would."""
        _xlib.XSetInputFocus(self._dpy, 0, 0, 0)  # None, RevertToNone, CurrentTime
        _xlib.XSync(self._dpy, False)

    def request_close(self, xid):
        """Sends WM_PROTOCOLS/WM_DELETE_WINDOW: the close request of the title bar's close button."""
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.send_event = True
        event.xclient.display = self._dpy
        event.xclient.window = xid
        event.xclient.message_type = self._atom("WM_PROTOCOLS")
        event.xclient.format = 32
        event.xclient.data[0] = self._atom("WM_DELETE_WINDOW")
        event.xclient.data[1] = 0  # CurrentTime
        ok = _xlib.XSendEvent(self._dpy, xid, False, 0, ctypes.byref(event))
        _xlib.XSync(self._dpy, False)
        if not ok:
            raise OSError(f"XSendEvent to 0x{xid:x} failed")
