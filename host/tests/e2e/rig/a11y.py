"""Native dialogs seen through AT-SPI: find the program's dialogs, read their texts, press buttons.

pyatspi connects to the session bus named in the environment when it is first imported, so the
harness imports this module only after it has set up its own bus."""
import time

import pyatspi

DIALOG_ROLES = {pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG}


class Dialog:
    def __init__(self, accessible, role, name, labels, buttons):
        self.accessible = accessible
        self.role = role
        self.name = name
        self.labels = labels      # texts of all labels, in tree order
        self.buttons = buttons    # {name: accessible}

    def __repr__(self):
        return f"Dialog(role={self.role!r}, name={self.name!r}, labels={self.labels!r}, buttons={list(self.buttons)!r})"

    def press(self, button_name):
        button = self.buttons.get(button_name)
        if button is None:
            raise LookupError(f"dialog has no button {button_name!r}: {self!r}")
        action = button.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("click", "press", "activate"):
                action.doAction(i)
                return
        action.doAction(0)


def _collect(node, labels, buttons, depth=0):
    if node is None or depth > 30:
        return
    try:
        role = node.getRole()
        if role == pyatspi.ROLE_LABEL:
            labels.append(node.name)
        elif role == pyatspi.ROLE_PUSH_BUTTON:
            buttons[node.name] = node
        children = list(node)
    except Exception:  # the dialog may vanish while we look
        return
    for child in children:
        _collect(child, labels, buttons, depth + 1)


def _applications(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        try:
            if pid is None or app.get_process_id() == pid:
                yield app
        except Exception:
            continue


def dialogs(pid):
    """Every showing dialog or alert window of the process `pid`."""
    found = []
    for app in _applications(pid):
        try:
            windows = list(app)
        except Exception:
            continue
        for win in windows:
            try:
                if win is None or win.getRole() not in DIALOG_ROLES:
                    continue
                if not win.getState().contains(pyatspi.STATE_SHOWING):
                    continue
                labels, buttons = [], {}
                _collect(win, labels, buttons)
                found.append(Dialog(win, win.getRoleName(), win.name, labels, buttons))
            except Exception:
                continue
    return found


def wait_for_dialog(pid, timeout=20.0, predicate=lambda d: True):
    deadline = time.monotonic() + timeout
    while True:
        matches = [d for d in dialogs(pid) if predicate(d)]
        if matches:
            return matches[0]
        if time.monotonic() >= deadline:
            raise TimeoutError(f"no dialog of pid {pid} appeared within {timeout}s; showing now: {dialogs(pid)!r}")
        time.sleep(0.2)


def _find_named(node, name, roles, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if node.name == name and node.getRole() in roles:
            return node
        children = list(node)
    except Exception:
        return None
    for child in children:
        found = _find_named(child, name, roles, depth + 1)
        if found is not None:
            return found
    return None


class Panel:
    """A named part of a window (the download bar, the find bar) and its rows: each row is a
    container with labels and buttons of its own."""

    def __init__(self, accessible, showing, labels, buttons, rows):
        self.accessible = accessible
        self.showing = showing
        self.labels = labels
        self.buttons = buttons
        self.rows = rows  # [(labels, {button name: accessible})]

    def __repr__(self):
        return f"Panel(showing={self.showing}, labels={self.labels!r}, buttons={list(self.buttons)!r})"

    def press(self, button_name):
        Dialog(self.accessible, "", "", self.labels, self.buttons).press(button_name)


def _rows(node, rows, depth=0):
    if node is None or depth > 30:
        return
    try:
        children = list(node)
        roles = [c.getRole() for c in children]
    except Exception:
        return
    if pyatspi.ROLE_LABEL in roles and pyatspi.ROLE_PUSH_BUTTON not in roles:
        # A row: its labels here, its buttons one level down.
        labels, buttons = [], {}
        _collect(node, labels, buttons)
        rows.append((labels, buttons))
        return
    for child in children:
        _rows(child, rows, depth + 1)


def panel(pid, name, roles=(pyatspi.ROLE_PANEL, pyatspi.ROLE_FILLER)):
    """The part of one of the process's windows named `name`, or None."""
    for app in _applications(pid):
        try:
            windows = list(app)
        except Exception:
            continue
        for win in windows:
            node = _find_named(win, name, set(roles))
            if node is None:
                continue
            try:
                showing = node.getState().contains(pyatspi.STATE_SHOWING)
            except Exception:
                showing = False
            labels, buttons, rows = [], {}, []
            _collect(node, labels, buttons)
            _rows(node, rows)
            return Panel(node, showing, labels, buttons, rows)
    return None


def wait_for_panel(pid, name, predicate=lambda p: p.showing, timeout=20.0):
    deadline = time.monotonic() + timeout
    while True:
        found = panel(pid, name)
        if found is not None and predicate(found):
            return found
        if time.monotonic() >= deadline:
            raise TimeoutError(f"panel {name!r} of pid {pid} not as expected within {timeout}s; now: {found!r}")
        time.sleep(0.2)


def set_text(accessible, text):
    accessible.queryEditableText().setTextContents(text)


def entries(dialog_accessible):
    """The text fields of a dialog, in tree order."""
    found = []

    def walk(node, depth=0):
        if node is None or depth > 30:
            return
        try:
            if node.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY):
                found.append(node)
            children = list(node)
        except Exception:
            return
        for child in children:
            walk(child, depth + 1)
    walk(dialog_accessible)
    return found


def wait_no_dialog(pid, timeout=10.0):
    deadline = time.monotonic() + timeout
    while dialogs(pid):
        if time.monotonic() >= deadline:
            raise TimeoutError(f"dialogs of pid {pid} still showing: {dialogs(pid)!r}")
        time.sleep(0.2)


class Node:
    """One accessible object as a screen reader reads it."""

    def __init__(self, accessible):
        self.accessible = accessible
        self.role = accessible.getRoleName()
        self.name = accessible.name
        self.states = {pyatspi.stateToString(s).lower().replace("_", " ")
                       for s in accessible.getState().getStates()}
        self.attributes = dict(a.split(":", 1) for a in accessible.getAttributes() if ":" in a)

    def __repr__(self):
        return f"Node({self.role!r}, {self.name!r}, states={sorted(self.states)!r})"


def nodes(pid, role, name=None):
    """Every accessible object of the process's windows (web content included, which WebKit's web
    process embeds below the web view) with the role name `role` and, unless None, the name `name`."""
    found = []

    def walk(node, depth=0):
        if node is None or depth > 80:
            return
        try:
            if node.getRoleName() == role and (name is None or node.name == name):
                found.append(Node(node))
            children = list(node)
        except Exception:  # the page may change while we look
            return
        for child in children:
            walk(child, depth + 1)

    for app in _applications(pid):
        walk(app)
    return found


def wait_for_page_node(pid, role, name, timeout=20.0):
    deadline = time.monotonic() + timeout
    while True:
        found = nodes(pid, role, name)
        if found:
            return found[0]
        if time.monotonic() >= deadline:
            raise TimeoutError(f"no {role} named {name!r} in the accessible tree of pid {pid} within {timeout}s; "
                               f"{role}s now: {nodes(pid, role)!r}")
        time.sleep(0.3)
