#!/usr/bin/python3
"""KiVo read as a screen reader reads it.

Starts a virtual X display with a window manager, the accessibility bus (at-spi-bus-launcher) and
the app (screen_reader_app, the real screens against the suite's local backend) with Qt's AT-SPI
bridge on, then drives it by keys only (xdotool) and finds everything by its accessible role and
name, as Orca would: sign in, home, the pet's screen with its four tabs, the reminder editor, back. Along the way it asserts roles, names,
states and the events the bus carried (focus, alerts, checked state), in English and in Persian;
the expected texts come from the app's own catalogue.

    screen_reader_test.py <screen_reader_app> [language ...]

Each language runs in a session bus of its own (dbus-run-session). Needs python3-pyatspi, Xvfb,
openbox, xdotool and at-spi2-core.
"""

import json
import os
import subprocess
import sys
import tempfile
import time
import traceback

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402

# Imported once the accessibility bus runs (it connects to it on import).
pyatspi = None

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
STEP_TIMEOUT = 30.0
START_TIMEOUT = 120.0


class Failure(Exception):
    pass


def pump(seconds=0.0):
    """Runs the main loop (where AT-SPI events arrive) for about `seconds`."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def wait_for(what, predicate, timeout=STEP_TIMEOUT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        pump()
        try:
            value = predicate()
        except Exception:  # an object gone while we looked: look again
            value = None
        if value:
            return value
        time.sleep(0.05)
    raise Failure("timed out waiting for " + what)


def check(condition, message):
    if not condition:
        raise Failure(message)


def describe(accessible):
    try:
        return "%s %r" % (accessible.getRoleName(), accessible.name)
    except Exception:
        return "(gone)"


def showing(accessible):
    try:
        return accessible.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def has_state(accessible, state):
    return accessible.getState().contains(state)


def descendants(root, predicate):
    """Every showing descendant of `root` that `predicate` accepts."""
    found = []
    stack = [root]
    while stack:
        node = stack.pop()
        try:
            children = [node.getChildAtIndex(i) for i in range(node.childCount)]
        except Exception:
            continue
        for child in children:
            if child is None or not showing(child):
                continue
            if predicate(child):
                found.append(child)
            stack.append(child)
    return found


def ancestors(accessible):
    chain = []
    node = accessible.parent
    while node is not None:
        chain.append(node)
        try:
            node = node.parent
        except Exception:
            break
    return chain


class Session:
    """The display, the buses and one start of the app."""

    def __init__(self, app_binary, language):
        self.app_binary = app_binary
        self.language = language
        self.processes = []
        self.events = []
        self.focus = None

    # ---- set-up ---------------------------------------------------------------------------

    def start_display(self):
        read, write = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.processes.append(xvfb)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                raise Failure("Xvfb did not start")
            number += chunk
        os.close(read)
        os.environ["DISPLAY"] = ":" + number.decode().strip()
        self.processes.append(subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def start_accessibility_bus(self):
        self.processes.append(subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"],
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        def bus_answers():
            return subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                 "org.a11y.Bus.GetAddress"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        wait_for("the accessibility bus", bus_answers)

    def listen(self):
        pyatspi.Registry.registerEventListener(
            self.on_event, "focus:", "object:state-changed:focused", "object:state-changed:showing",
            "object:state-changed:checked", "object:state-changed:selected", "window:activate")

    def on_event(self, event):
        try:
            role = event.source.getRole()
            name = event.source.name
        except Exception:
            return
        record = (event.type, role, name, event.detail1, event.source)
        self.events.append(record)
        if (event.type.startswith("focus") or event.type == "object:state-changed:focused") and \
                (event.type.startswith("focus") or event.detail1 == 1):
            self.focus = event.source

    def start_app(self):
        self.owner_file = tempfile.NamedTemporaryFile(suffix=".json", delete=False).name
        os.unlink(self.owner_file)
        environment = dict(os.environ)
        environment.update({
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
        })
        # KIVO_READER_SIZE (WxH): the window's size, to look at a large window as well.
        size = ["--size", os.environ["KIVO_READER_SIZE"]] if os.environ.get("KIVO_READER_SIZE") else []
        self.app = subprocess.Popen([self.app_binary, "--language", self.language, "--out", self.owner_file] + size,
                                    env=environment)
        self.processes.append(self.app)
        wait_for("the app's owner and texts", lambda: os.path.exists(self.owner_file) and
                 os.path.getsize(self.owner_file) > 0 or self.app.poll() is not None, START_TIMEOUT)
        check(self.app.poll() is None, "the app ended at start-up (exit %s)" % self.app.poll())
        time.sleep(0.2)
        with open(self.owner_file, encoding="utf-8") as f:
            self.owner = json.load(f)
        self.texts = self.owner["strings"]
        desktop = pyatspi.Registry.getDesktop(0)

        def application():
            for i in range(desktop.childCount):
                candidate = desktop.getChildAtIndex(i)
                if candidate is not None and candidate.name == "kivo":
                    return candidate
            return None
        self.application = wait_for("the app on the accessibility bus", application, START_TIMEOUT)

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.processes = []
        try:
            pyatspi.Registry.deregisterEventListener(
                self.on_event, "focus:", "object:state-changed:focused", "object:state-changed:showing",
                "object:state-changed:checked", "object:state-changed:selected", "window:activate")
        except Exception:
            pass

    # ---- driving --------------------------------------------------------------------------

    def key(self, *keys):
        for k in keys:
            subprocess.run(["xdotool", "key", "--clearmodifiers", k], check=True)
            pump(0.1)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)
        pump(0.1)

    def screenshot(self, name):
        """The screen as <KIVO_SCREENSHOT_DIR>/screen-reader-<language>-<name>.png, when asked for."""
        folder = os.environ.get("KIVO_SCREENSHOT_DIR")
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        pump(0.3)   # the focus ring is painted
        subprocess.run(["import", "-window", "root",
                        os.path.join(folder, "screen-reader-%s-%s.png" % (self.language, name))],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def mark(self):
        """Events from here on (for the next expectation)."""
        return len(self.events)

    def wait_focus(self, role, name, since, what):
        def landed():
            for event_type, event_role, event_name, detail, source in self.events[since:]:
                focus_event = event_type.startswith("focus") or (
                    event_type == "object:state-changed:focused" and detail == 1)
                if focus_event and event_role == role and event_name == name:
                    return source
            return None
        try:
            return wait_for(what, landed)
        except Failure:
            raise Failure("%s: the focus went to %s instead of %s %r" % (
                what, describe(self.focus) if self.focus else "nothing", str(pyatspi.Role(role)), name))

    def wait_focus_where(self, accept, since, what, expected):
        """Waits for a focus event on an object that `accept` takes (role, name)."""
        def landed():
            for event_type, event_role, event_name, detail, source in self.events[since:]:
                focus_event = event_type.startswith("focus") or (
                    event_type == "object:state-changed:focused" and detail == 1)
                if focus_event and accept(event_role, event_name):
                    return source
            return None
        try:
            return wait_for(what, landed)
        except Failure:
            raise Failure("%s: the focus went to %s instead of %s" % (
                what, describe(self.focus) if self.focus else "nothing", expected))

    def press(self, key, accept, what, expected):
        """Presses `key` and waits for the focus to land where `accept` says."""
        since = self.mark()
        self.key(key)
        return self.wait_focus_where(accept, since, what, expected)

    def wait_event(self, event_type, role, name, since, what, detail=None):
        def seen():
            for event_kind, event_role, event_name, event_detail, source in self.events[since:]:
                if event_kind == event_type and event_role == role and event_name == name and \
                        (detail is None or event_detail == detail):
                    return source
            return None
        try:
            return wait_for(what, seen)
        except Failure:
            heard = ["%s %s %r %s" % (t, str(pyatspi.Role(r)), n, d) for t, r, n, d, _ in self.events[since:]]
            raise Failure("%s: no %s from %s %r; heard: %s" % (
                what, event_type, str(pyatspi.Role(role)), name, "; ".join(heard[-12:]) or "nothing"))

    def tab_to(self, role, name, what, limit=25, key="Tab"):
        """Presses Tab (or `key`) until the focus is on the control (at most `limit` times); `name`
        is the name or a test of it."""
        matches = name if callable(name) else (lambda n: n == name)
        for _ in range(limit):
            since = self.mark()
            self.key(key)
            try:
                wait_for("focus", lambda: any(
                    t.startswith("focus") or (t == "object:state-changed:focused" and d == 1)
                    for t, _, _, d, _ in self.events[since:]), 5)
            except Failure:
                pass
            if self.focus is not None and self.focus.getRole() == role and matches(self.focus.name):
                return self.focus
        raise Failure("%s: %s never reached %s %s (last: %s)" % (
            what, key, str(pyatspi.Role(role)), "a match" if callable(name) else repr(name), describe(self.focus)))

    def tab_cycle(self, what, limit=40):
        """Presses Tab until the focus comes back where it started; gives every stop in order, as
        (accessible, description, extents on screen)."""
        stops = []
        start = None
        for _ in range(limit):
            since = self.mark()
            self.key("Tab")
            try:
                wait_for("focus", lambda: any(
                    t.startswith("focus") or (t == "object:state-changed:focused" and d == 1)
                    for t, _, _, d, _ in self.events[since:]), 5)
            except Failure:
                raise Failure("%s: Tab moved the focus nowhere from %s (a trap)" % (what, describe(self.focus)))
            focus = self.focus
            extents = focus.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            # Not by its height on screen: a page that scrolls as Tab moves on shows the same
            # control higher up the second time.
            key = (describe(focus), extents.x, extents.width, extents.height)
            if start is None:
                start = key
            elif key == start:
                return stops
            stops.append((focus, describe(focus), extents))
        raise Failure("%s: Tab never came back to %s in %d presses" % (what, start, limit))

    def window(self):
        frames = [self.application.getChildAtIndex(i) for i in range(self.application.childCount)]
        frames = [f for f in frames if f is not None and showing(f)]
        check(frames, "the app shows no window")
        return frames[0]


# ---- the walk -------------------------------------------------------------------------------

def assert_reading_order(stops, right_to_left, what):
    """Each stop comes after the one before it in reading order: further down, or on the same line
    further along (to the right, or to the left in a right-to-left language). The cycle is read
    from its first stop in reading order (Tab wraps from the last control to the first once)."""
    check(stops, "%s: Tab reaches nothing" % what)
    first = min(range(len(stops)), key=lambda i: (stops[i][2].y, -stops[i][2].x if right_to_left else stops[i][2].x))
    stops = stops[first:] + stops[:first]
    for (a, a_name, ea), (b, b_name, eb) in zip(stops, stops[1:]):
        same_line = eb.y < ea.y + ea.height and ea.y < eb.y + eb.height
        if same_line:
            further = eb.x + eb.width <= ea.x + 1 if right_to_left else eb.x >= ea.x + ea.width - 1
            # A control inside another (a field's button) comes right after it.
            inside = ea.x <= eb.x and eb.x + eb.width <= ea.x + ea.width
            check(further or inside, "%s: Tab goes from %s to %s, against the reading direction" % (what, a_name, b_name))
        else:
            check(eb.y >= ea.y + ea.height - 1 or eb.y > ea.y,
                  "%s: Tab goes up from %s to %s" % (what, a_name, b_name))

def page_of(accessible, title):
    """The page that holds `accessible`: its nearest ancestor named by the screen's title."""
    for node in ancestors(accessible):
        if node.name == title:
            return node
    return None


def assert_screen(session, focus, title, what):
    page = page_of(focus, title)
    check(page is not None, "%s: nothing around the focus (%s) is named %r" % (what, describe(focus), title))
    headings = descendants(page, lambda a: a.getRole() == pyatspi.ROLE_HEADING and a.name == title)
    check(headings, "%s: no heading %r on the screen" % (what, title))
    return page


def sign_in(session):
    t = session.texts
    window = session.window()
    check(window.getRole() == pyatspi.ROLE_FRAME, "the window reads as %s, not a frame" % describe(window))
    check(window.name == "KiVo", "the window is named %r" % window.name)

    # The login screen opens with the focus in the address field, inside the named screen.
    email = session.wait_focus(pyatspi.ROLE_TEXT, t["email"], 0, "login opens")
    page = assert_screen(session, email, t["welcomeToKivo"], "login")
    labelled_by = [target for relation in email.getRelationSet()
                   if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                   for target in [relation.getTarget(i) for i in range(relation.getNTargets())]]
    check(any(label.name == t["email"] and showing(label) for label in labelled_by),
          "the address field has no visible label (labelled by %s)" % [describe(x) for x in labelled_by])
    # Icons inside fields are pictures, not buttons that do nothing.
    dead = descendants(page, lambda a: a.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)
                       and a.name in (t["email"], t["password"]))
    check(not dead, "field icons read as buttons: %s" % [describe(x) for x in dead])

    # Tab visits every control once, in reading order (mirrored in Persian), and comes back.
    stops = session.tab_cycle("login")
    assert_reading_order(stops, session.language == "fa", "login")
    check(len(stops) >= 7, "login: Tab reaches only %s" % [name for _, name, _ in stops])
    # The cycle ended where it began, one Tab after the address: back to it.
    since = session.mark()
    session.key("shift+Tab")
    session.wait_focus(pyatspi.ROLE_TEXT, t["email"], since, "Shift+Tab back to the address")

    # Tab: password, the show-password toggle (reachable, with its state), remember me, login.
    since = session.mark()
    session.key("Tab")
    password = session.wait_focus(pyatspi.ROLE_PASSWORD_TEXT, t["password"], since, "Tab to the password")
    since = session.mark()
    session.key("Tab")
    toggle = session.wait_focus(pyatspi.ROLE_CHECK_BOX, t["showPassword"], since, "Tab to show password")
    session.screenshot("login-show-password-focused")
    check(not has_state(toggle, pyatspi.STATE_CHECKED), "show password starts on")
    since = session.mark()
    session.key("space")
    session.wait_event("object:state-changed:checked", pyatspi.ROLE_CHECK_BOX, t["showPassword"], since,
                       "show password turned on", detail=1)
    wait_for("the password shown", lambda: password.getRole() == pyatspi.ROLE_TEXT)
    since = session.mark()
    session.key("space")
    session.wait_event("object:state-changed:checked", pyatspi.ROLE_CHECK_BOX, t["showPassword"], since,
                       "show password turned off", detail=0)
    since = session.mark()
    session.key("Tab")
    session.wait_focus(pyatspi.ROLE_CHECK_BOX, t["rememberMe"], since, "Tab to remember me")
    since = session.mark()
    session.key("Tab")
    session.wait_focus(pyatspi.ROLE_PUSH_BUTTON, t["login"], since, "Tab to log in")
    session.screenshot("login-button-focused")

    # Snack bars are alerts: heard when they appear, wherever the focus is.
    since = session.mark()
    session.key("space")
    session.wait_event("object:state-changed:showing", pyatspi.ROLE_ALERT, t["enterEmailPassword"], since,
                       "log in with empty fields", detail=1)
    since = session.mark()
    session.key("Tab")
    session.wait_focus(pyatspi.ROLE_PUSH_BUTTON, t["forgetPassword"], since, "Tab to forgot password")
    since = session.mark()
    session.key("space")
    session.wait_event("object:state-changed:showing", pyatspi.ROLE_ALERT, t["pleaseEnterEmailFirst"], since,
                       "reset without an address", detail=1)

    # Back to the address (Shift+Tab walks the same order backwards), type and sign in with Enter.
    since = session.mark()
    session.key("shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab")
    session.wait_focus(pyatspi.ROLE_TEXT, t["email"], since, "Shift+Tab back to the address")
    session.type(session.owner["email"])
    session.key("Tab")
    session.type(session.owner["password"])
    session.key("Return")


def home(session):
    t = session.texts
    since = 0
    heading = session.wait_focus(pyatspi.ROLE_HEADING, "KiVo", since, "home opens")
    session.screenshot("home-title-focused")
    page = assert_screen(session, heading, "KiVo", "home")
    return page


def in_order(names, expected, what):
    """`expected` appear in `names` in this order (others may stand between them)."""
    position = 0
    for name in names:
        if position < len(expected) and name == expected[position]:
            position += 1
    check(position == len(expected), "%s: expected %r in this order, Tab went %r" % (what, expected, names))


def focus_tab(session, name, what):
    """Shift+Tab from inside a tab's page back to the tab list's open tab."""
    return session.tab_to(pyatspi.ROLE_PAGE_TAB, name, what, limit=30, key="shift+Tab")


def next_tab(session, name, what):
    """The arrow towards the next tab (Left in a right-to-left language) opens it: heard as the
    focus on it, read as selected."""
    since = session.mark()
    session.key("Left" if session.language == "fa" else "Right")
    tab = session.wait_focus(pyatspi.ROLE_PAGE_TAB, name, since, what)
    wait_for(what + " (selected)", lambda: has_state(tab, pyatspi.STATE_SELECTED))
    check(tab.parent.getRole() == pyatspi.ROLE_PAGE_TAB_LIST, "%s: the tab is not in a tab list (%s)" % (
        what, describe(tab.parent)))
    return tab


def pet_details(session):
    t = session.texts
    pet = session.owner["petName"]
    reminder = session.owner["reminders"][0]
    home_button = lambda n: n.startswith(t["petDetails"]) and pet in n
    opener = session.tab_to(pyatspi.ROLE_PUSH_BUTTON, home_button, "home: the pet's details button", limit=40)
    opener_name = opener.name
    since = session.mark()
    session.key("space")
    heading = session.wait_focus(pyatspi.ROLE_HEADING, t["petDetails"], since, "the pet's screen opens")
    assert_screen(session, heading, t["petDetails"], "pet details")
    session.screenshot("details-title-focused")

    # From the title: Back first, Edit (named by what it does), then the open tab of the tab list.
    session.press("Tab", lambda r, n: r == pyatspi.ROLE_PUSH_BUTTON and n == t["back"], "Tab to Back", t["back"])
    session.press("Tab", lambda r, n: r == pyatspi.ROLE_PUSH_BUTTON and n == t["editDetails"], "Tab to Edit",
                  t["editDetails"])
    tab = session.press("Tab", lambda r, n: r == pyatspi.ROLE_PAGE_TAB and n == t["details"],
                        "Tab to the open tab", t["details"])
    check(has_state(tab, pyatspi.STATE_SELECTED), "the details tab does not read as selected")
    tabs = [tab.parent.getChildAtIndex(i) for i in range(tab.parent.childCount)]
    check([x.getRole() for x in tabs] == [pyatspi.ROLE_PAGE_TAB] * 4 and
          [x.name for x in tabs] == [t["details"], t["reminders"], t["qrAndPublic"], t["inbox"]],
          "the tab list reads %s" % [describe(x) for x in tabs])

    # The details: every field reached in reading order, the switches read-only yet reached, and
    # Tab comes round to where it started (no trap at Edit).
    stops = session.tab_cycle("details tab", limit=60)
    names = [stop.name for stop, _, _ in stops]
    in_order(names, [t["name"], t["species"], t["birthDate"], t["gender"], t["social"], t["trained"],
                     t["deletePet"], t["back"], t["editDetails"], t["details"]], "details tab")
    social = [stop for stop, _, _ in stops if stop.name == t["social"]][0]
    check(social.getRole() == pyatspi.ROLE_CHECK_BOX and has_state(social, pyatspi.STATE_READ_ONLY) and
          has_state(social, pyatspi.STATE_ENABLED),
          "view mode: the social switch reads as %s, %s" % (describe(social), social.getState().getStates()))
    session.screenshot("details-tab-round")
    focus_tab(session, t["details"], "back to the tab list")

    # Reminders, by the arrow: each reminder a button named by its title and due line; its
    # Complete button says which reminder.
    next_tab(session, t["reminders"], "arrow to the reminders tab")
    item = session.tab_to(pyatspi.ROLE_PUSH_BUTTON, lambda n: reminder in n and t["due"] in n,
                          "reminders: the first reminder")
    check(item.description == t["editReminder"], "the reminder says %r, not what pressing it does" % item.description)
    session.press("Tab", lambda r, n: r == pyatspi.ROLE_PUSH_BUTTON and n == t["complete"] + ": " + reminder,
                  "Tab to its Complete button", t["complete"] + ": " + reminder)
    session.screenshot("reminders-complete-focused")

    # The QR tab: the code's files and the poster come next in the Tab order.
    focus_tab(session, t["reminders"], "back to the tab list")
    next_tab(session, t["qrAndPublic"], "arrow to the QR tab")
    session.tab_to(pyatspi.ROLE_PUSH_BUTTON, t["saveQrCode"], "QR tab: Save QR code")
    session.press("Tab", lambda r, n: r == pyatspi.ROLE_PUSH_BUTTON and n == t["lostPosterButton"],
                  "Tab to the lost poster", t["lostPosterButton"])

    # The inbox: the finder's message is an entry reached by Tab and read whole.
    focus_tab(session, t["qrAndPublic"], "back to the tab list")
    next_tab(session, t["inbox"], "arrow to the inbox tab")
    message = session.tab_to(pyatspi.ROLE_LIST_ITEM, lambda n: session.owner["finderMessage"] in n,
                             "inbox: the finder's message")
    check(message.parent.getRole() == pyatspi.ROLE_LIST, "the message is not in a list (%s)" % describe(message.parent))
    session.press("Tab", lambda r, n: r == pyatspi.ROLE_PUSH_BUTTON and n.startswith(t["deleteMessage"] + ": "),
                  "Tab to the message's delete button", t["deleteMessage"] + ": ...")
    session.screenshot("inbox-message-focused")

    # The reminder editor, opened from the reminder by Enter: a dialog named by its heading, the
    # focus in its title field; the due date button speaks the date. Esc closes it and the focus
    # returns to the reminder.
    focus_tab(session, t["inbox"], "back to the tab list")
    since = session.mark()
    session.key("Right" if session.language == "fa" else "Left")
    session.key("Right" if session.language == "fa" else "Left")
    session.wait_focus(pyatspi.ROLE_PAGE_TAB, t["reminders"], since, "arrows back to the reminders tab")
    session.tab_to(pyatspi.ROLE_PUSH_BUTTON, lambda n: reminder in n and t["due"] in n,
                   "reminders: the first reminder again")
    title = session.press("Return", lambda r, n: r == pyatspi.ROLE_TEXT and n == t["title"],
                          "Enter opens the editor", t["title"])
    dialog = [a for a in ancestors(title) if a.getRole() == pyatspi.ROLE_DIALOG]
    check(dialog and dialog[0].name == t["editReminder"], "the editor reads as %s" % [describe(a) for a in ancestors(title)[:4]])
    check(descendants(dialog[0], lambda a: a.getRole() == pyatspi.ROLE_HEADING and a.name == t["editReminder"]),
          "the editor has no heading %r" % t["editReminder"])
    session.tab_to(pyatspi.ROLE_PUSH_BUTTON, lambda n: n.startswith(t["dueDate"] + ": ") and
                         any(c.isdigit() for c in n), "editor: the due date")
    session.screenshot("editor-due-focused")
    session.press("Escape", lambda r, n: r == pyatspi.ROLE_PUSH_BUTTON and reminder in n,
                  "Esc closes the editor, back on the reminder", reminder)

    # Esc goes back to home, the focus where it was.
    session.press("Escape", lambda r, n: r == pyatspi.ROLE_PUSH_BUTTON and n == opener_name, "back to home",
                  opener_name)


def run(app_binary, language):
    session = Session(app_binary, language)
    try:
        session.start_display()
        session.start_accessibility_bus()
        global pyatspi
        import pyatspi as atspi_module
        pyatspi = atspi_module
        session.listen()
        session.start_app()
        sign_in(session)
        home(session)
        pet_details(session)
        print("PASS   : %s" % language)
        return True
    except Failure as failure:
        print("FAIL!  : %s: %s" % (language, failure))
        return False
    except Exception:
        print("FAIL!  : %s: %s" % (language, traceback.format_exc()))
        return False
    finally:
        session.stop()


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    if len(sys.argv) == 4 and sys.argv[2] == "--one":
        return 0 if run(sys.argv[1], sys.argv[3]) else 1
    # One session bus (and so one accessibility bus) per language.
    languages = sys.argv[2:] or ["en", "fa"]
    results = [subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                               sys.argv[1], "--one", language]).returncode == 0 for language in languages]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
