#!/usr/bin/python3
"""What a screen reader meets in a running program, read over AT-SPI.

Run it with Debian's interpreter (/usr/bin/python3: python3-gi and gir1.2-atspi-2.0), on the
session bus whose accessibility bus the program joined.

  dump --pid PID [--window NAME] [--stable]      every window of the program as indented lines,
                                                 then one WINDOW summary line per window;
                                                 --stable: the program's own controls only, as a
                                                 golden file holds them (below)
  wait --pid PID --name TEXT [--role R] [--state S] [--timeout S]
  do   --pid PID --name TEXT --role R [--action click] [--timeout S]
  text --pid PID (--attr KEY[=VALUE] | --name TEXT [--role R]) [--timeout S]
                                                 the node's text, its role and live attributes
  focus --pid PID [--timeout S]                  the node that has the keyboard focus

A node line reads: `role 'name' (description) [states] {actions} <attributes> @path`, where
path is the child indices from the window down. The summary reads
`WINDOW '<name>' actionable=N named=M unnamed=K`: a node is actionable when it offers at least
one action (the Action interface with a named action: WebKit gives every node an Action
interface with one nameless action, which does nothing) or has a role the user operates
(ACTIONABLE_ROLES); named and unnamed split the actionable ones by whether their accessible
name has any non-blank text.
Unnamed actionable nodes follow as `UNNAMED role @path` lines.

A stable dump leaves out what changes from run to run or belongs to the page: paths, states
but STABLE_STATES, attributes, the summary lines, and everything inside a web document (the
page tests read pages).

A name or role matches when equal (names: also when the node's name holds the text and the
text is wrapped in '*'). Exit status: 0 done, 1 not found within the timeout, 2 bad use.
"""

import argparse
import re
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# get_action_name's successor is not in the bindings of Debian 12's libatspi.
warnings.simplefilter("ignore", DeprecationWarning)

ACTIONABLE_ROLES = {
    "push button", "toggle button", "radio button", "check box", "menu item", "check menu item",
    "radio menu item", "link", "entry", "password text", "text", "combo box", "list item",
    "list box item", "option", "page tab", "spin button", "slider",
}
# What a golden file keeps of a node's states: the rest follow the focus and the pointer.
STABLE_STATES = {"checked", "focusable", "sensitive", "modal", "resizable", "has-tooltip", "editable"}
# A walk never goes on for ever, whatever a broken tree says.
MAX_NODES = 20000
MAX_DEPTH = 80


def safe(call, default=None):
    """A node may vanish between two questions: it then answers nothing, and the walk goes on."""
    try:
        return call()
    except (GLib.Error, RuntimeError, TypeError, AttributeError):
        return default


class Node:
    def __init__(self, acc, path):
        self.acc = acc
        self.path = path
        self.role = safe(acc.get_role_name, "") or ""
        self.name = (safe(acc.get_name, "") or "").strip()
        self.description = (safe(acc.get_description, "") or "").strip()
        states = safe(lambda: acc.get_state_set().get_states(), []) or []
        self.states = sorted(s.value_nick for s in states)
        self.interfaces = safe(acc.get_interfaces, []) or []
        count = safe(acc.get_n_actions, 0) if "Action" in self.interfaces else 0
        self.actions = [safe(lambda i=i: acc.get_action_name(i), "") or "" for i in range(count)]
        self.attributes = safe(acc.get_attributes, {}) or {}

    @property
    def actionable(self):
        return any(self.actions) or self.role in ACTIONABLE_ROLES

    def stable_line(self):
        # The marketplace's address in a name carries the run's own port.
        name = re.sub(r"(127\.0\.0\.1|localhost):\d+", r"\1:PORT", self.name)
        text = "%s '%s'" % (self.role, name)
        if self.description:
            text += " (%s)" % self.description
        states = [s for s in self.states if s in STABLE_STATES]
        if states:
            text += " [%s]" % " ".join(states)
        if any(self.actions):
            text += " {%s}" % " ".join(a for a in self.actions if a)
        return text

    def line(self):
        text = "%s '%s'" % (self.role, self.name)
        if self.description:
            text += " (%s)" % self.description
        if self.states:
            text += " [%s]" % " ".join(self.states)
        if any(self.actions):
            text += " {%s}" % " ".join(a for a in self.actions if a)
        live = {k: v for k, v in self.attributes.items() if "live" in k or k in ("id", "xml-roles")}
        if live:
            text += " <%s>" % " ".join("%s=%s" % kv for kv in sorted(live.items()))
        return text + " @" + "/".join(map(str, self.path))


def walk(acc, path=(), seen=None, depth=0, into_pages=True):
    """Depth first, the node before its children; each node once."""
    seen = set() if seen is None else seen
    if acc is None or len(seen) >= MAX_NODES or depth > MAX_DEPTH:
        return
    key = (safe(lambda: acc.app.bus_name), safe(lambda: acc.path))
    if key in seen:
        return
    seen.add(key)
    node = Node(acc, list(path))
    yield depth, node
    if not into_pages and node.role == "document web":
        return
    for i in range(safe(acc.get_child_count, 0) or 0):
        child = safe(lambda i=i: acc.get_child_at_index(i))
        yield from walk(child, path + (i,), seen, depth + 1, into_pages)


def application(pid):
    desktop = Atspi.get_desktop(0)
    safe(desktop.clear_cache)
    for i in range(safe(desktop.get_child_count, 0) or 0):
        app = safe(lambda i=i: desktop.get_child_at_index(i))
        if app is not None and safe(app.get_process_id) == pid:
            return app
    return None


def windows(pid):
    app = application(pid)
    if app is None:
        return []
    found = []
    for i in range(safe(app.get_child_count, 0) or 0):
        win = safe(lambda i=i: app.get_child_at_index(i))
        if win is not None:
            found.append(win)
    return found


def matches(node, name, role, state=None):
    if role and node.role != role:
        return False
    if state and state not in node.states:
        return False
    if name is None:
        return True
    if len(name) > 2 and name.startswith("*") and name.endswith("*"):
        return name[1:-1] in node.name
    return node.name == name


def find(pid, name, role, attr=None, state=None):
    for win in windows(pid):
        for _, node in walk(win):
            if attr:
                key, _, value = attr.partition("=")
                if key not in node.attributes or (value and node.attributes[key] != value):
                    continue
            if matches(node, name, role, state):
                return node
    return None


def find_waiting(args, attr=None):
    end = time.monotonic() + args.timeout
    while True:
        node = find(args.pid, args.name, args.role, attr, getattr(args, "state", None))
        if node is not None or time.monotonic() >= end:
            return node
        time.sleep(0.2)


def text_of(acc, depth=0):
    """The node's text with each embedded object replaced by that object's own text."""
    if "Text" not in (safe(acc.get_interfaces, []) or []) or depth > MAX_DEPTH:
        return safe(acc.get_name, "") or ""
    raw = safe(lambda: acc.get_text(0, -1), "") or ""
    children = [safe(lambda i=i: acc.get_child_at_index(i)) for i in range(safe(acc.get_child_count, 0) or 0)]
    out, index = [], 0
    for ch in raw:
        if ch == "\ufffc" and index < len(children):
            if children[index] is not None:
                out.append(text_of(children[index], depth + 1))
            index += 1
        else:
            out.append(ch)
    return "".join(out)


def cmd_dump(args):
    wins = windows(args.pid)
    if not wins:
        print("no application with pid %d on the accessibility bus" % args.pid, file=sys.stderr)
        return 1
    for win in wins:
        title = (safe(win.get_name, "") or "").strip()
        if args.window is not None and title != args.window:
            continue
        if args.stable:
            for depth, node in walk(win, into_pages=False):
                print("  " * depth + node.stable_line())
            continue
        actionable = named = 0
        unnamed = []
        for depth, node in walk(win):
            print("  " * depth + node.line())
            if node.actionable:
                actionable += 1
                if node.name:
                    named += 1
                else:
                    unnamed.append(node)
        print("WINDOW '%s' actionable=%d named=%d unnamed=%d" % (title, actionable, named, len(unnamed)))
        for node in unnamed:
            print("UNNAMED %s @%s" % (node.role, "/".join(map(str, node.path))))
    return 0


def cmd_wait(args):
    node = find_waiting(args)
    if node is None:
        return 1
    print(node.line())
    return 0


def cmd_do(args):
    node = find_waiting(args)
    if node is None:
        print("not found: %s '%s'" % (args.role, args.name), file=sys.stderr)
        return 1
    if args.action not in node.actions:
        print("no action '%s' on %s" % (args.action, node.line()), file=sys.stderr)
        return 1
    ok = safe(lambda: node.acc.do_action(node.actions.index(args.action)), False)
    print(node.line())
    return 0 if ok else 1


def cmd_text(args):
    if args.attr is None and args.name is None and args.role is None:
        print("text needs --attr, --name or --role", file=sys.stderr)
        return 2
    node = find_waiting(args, args.attr)
    if node is None:
        return 1
    live = " ".join("%s=%s" % kv for kv in sorted(node.attributes.items()) if "live" in kv[0])
    print("%s\t%s\t%s" % (node.role, live, text_of(node.acc)))
    return 0


def cmd_focus(args):
    end = time.monotonic() + args.timeout
    while True:
        # Containers of the focused node say "focused" too: the deepest one is the answer.
        focused = None
        for win in windows(args.pid):
            for _, node in walk(win):
                if "focused" in node.states:
                    focused = node
        if focused is not None:
            print(focused.line())
            return 0
        if time.monotonic() >= end:
            return 1
        time.sleep(0.2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    for name in ("dump", "wait", "do", "text", "focus"):
        p = sub.add_parser(name)
        p.add_argument("--pid", type=int, required=True)
        p.add_argument("--timeout", type=float, default=0 if name in ("dump", "focus") else 10)
        if name == "dump":
            p.add_argument("--window")
            p.add_argument("--stable", action="store_true")
        elif name != "focus":
            p.add_argument("--name")
            p.add_argument("--role")
        if name == "wait":
            p.add_argument("--state")
        if name == "do":
            p.add_argument("--action", default="click")
        if name == "text":
            p.add_argument("--attr")
    args = parser.parse_args()
    if args.command in ("wait", "do") and args.name is None:
        parser.error("--name is required")
    Atspi.set_timeout(2000, 15000)
    return {"dump": cmd_dump, "wait": cmd_wait, "do": cmd_do, "text": cmd_text, "focus": cmd_focus}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
