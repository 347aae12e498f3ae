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


def wait_no_dialog(pid, timeout=10.0):
    deadline = time.monotonic() + timeout
    while dialogs(pid):
        if time.monotonic() >= deadline:
            raise TimeoutError(f"dialogs of pid {pid} still showing: {dialogs(pid)!r}")
        time.sleep(0.2)
