#!/usr/bin/python3
# What a screen reader learns of tarvelin's window through AT-SPI, and what it hears when a
# conversion ends: run by accessibility.sh while tarvelin shows its window.
#   accessibility.py TEXTS   TEXTS: "written" (Chinese) or "english"
import subprocess
import sys

import pyatspi
from gi.repository import GLib

TEXTS = {
    "written": {
        "button": "选择文件",
        "rule": "清除每行中以“；”开头的内容！",
        "credit": "Tarvelin 开发组 · 2026",
        "status": "转换结果",
        "status_description": "上一次转换的结果",
        "open": "打开对话框",
        "cancelled": "文件取消打开!",
    },
    "english": {
        "button": "Choose File",
        "rule": "Cuts every line at its first “;”!",
        "credit": "Tarvelin team · 2026",
        "status": "Result",
        "status_description": "How the last conversion ended",
        "open": "Open",
        "cancelled": "Cancelled!",
    },
}[sys.argv[1]]

failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: {got!r}, not {want!r}")


def frames(title):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        for frame in app:
            if frame is not None and frame.name == title:
                yield frame


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def by_role(frame, role):
    return [c for c in descendants(frame) if c.getRole() == role]


heard = []


def on_text(event):
    # Events of objects already gone (the dialog's) cannot be asked about.
    heard.append((event.source, event.any_data))


# Ticks of 50 ms: two minutes, for a machine busy with other builds.
state = {"step": "window", "deadline": 2400, "status": None}


def tick():
    state["deadline"] -= 1
    if state["deadline"] <= 0:
        failures.append(f"timed out at: {state['step']}; heard {[(s.name, s.getRoleName(), t) for s, t in heard]}")
        pyatspi.Registry.stop()
        return False
    if state["step"] == "window":
        found = list(frames("TarvelinV1.0.0"))
        # Pressed once the window holds the keyboard, as a user would find it.
        if not found or not found[0].getState().contains(pyatspi.STATE_ACTIVE):
            return True
        frame = found[0]
        buttons = by_role(frame, pyatspi.ROLE_PUSH_BUTTON)
        labels = by_role(frame, pyatspi.ROLE_LABEL)
        boxes = [c for c in descendants(frame)
                 if c.getRole() in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT)]
        if len(buttons) != 1 or len(labels) != 2 or len(boxes) != 1:
            failures.append(f"controls: {[(c.getRoleName(), c.name) for c in descendants(frame)]}")
            pyatspi.Registry.stop()
            return False
        button, status = buttons[0], boxes[0]
        check("the button's name", button.name, TEXTS["button"])
        check("the button's description", button.description, TEXTS["rule"])
        check("the labels", sorted(label.name for label in labels),
              sorted([TEXTS["rule"], TEXTS["credit"]]))
        labelled_by = [r.getTarget(i).name for r in button.getRelationSet()
                       if r.getRelationType() == pyatspi.RELATION_LABELLED_BY
                       for i in range(r.getNTargets())]
        check("what labels the button", labelled_by, [TEXTS["rule"]])
        check("the status box's name", status.name, TEXTS["status"])
        check("the status box's description", status.description, TEXTS["status_description"])
        state["status"] = status
        # Pressed as a screen reader's user presses it: through its action.
        action = button.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Press") if "Press" in names else 0)
        state["step"] = "open dialog"
        return True
    if state["step"] == "open dialog":
        # Escape once the dialog holds the keyboard (a screen reader hears it come up).
        shown = [d for d in frames(TEXTS["open"]) if d.getState().contains(pyatspi.STATE_ACTIVE)]
        if TEXTS["open"] not in activated and not shown:
            return True
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        state["step"] = "the new status"
        state["escaped_at"] = state["deadline"]
        return True
    if state["step"] == "the new status":
        said = [text for source, text in heard if source == state["status"]]
        if TEXTS["cancelled"] not in said:
            # An Escape sent while the keyboard was still on its way to the dialog is lost: the
            # dialog stays up and nothing changes. Sent again every two seconds while it does.
            if state["escaped_at"] - state["deadline"] >= 40 and list(frames(TEXTS["open"])):
                subprocess.run(["xdotool", "key", "Escape"], check=True)
                state["escaped_at"] = state["deadline"]
            return True
        pyatspi.Registry.stop()
        return False
    return False


activated = []


def on_window(event):
    activated.append(event.source.name)


pyatspi.Registry.registerEventListener(on_text, "object:text-changed:insert")
pyatspi.Registry.registerEventListener(on_window, "window:activate")
GLib.timeout_add(50, tick)
pyatspi.Registry.start()
if failures:
    print("FAIL: " + "\n      ".join(failures), file=sys.stderr)
    sys.exit(1)
print("as a screen reader sees it: ok")
