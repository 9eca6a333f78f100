#!/usr/bin/env python3
"""The window on a laptop screen (1366 × 768) under a window manager: the
application's first window and its frame stay on the screen; the controller
window program's first window, photographed and passed through the geometry
check (which fails on a control beyond the screen as well as beyond the
window); then a restart of that program with the unit remembered from the
first start: the controller page, first shown after the unit was selected
behind another page, lays out its header as a pick by hand does.

About 30 s alone: three starts, each photograph taken once the window is still.

Runs inside an X server of 1366 × 768 (run_in_xvfb.py) with openbox, xdotool,
xwininfo and ImageMagick.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

import real_window_check as rw
import window_sizes as ws

SCREEN = (1366, 768)
PROBE = rw.Probe()
UNIT_LINE = re.compile(r"kalder_window: unit (\S+)")
SELECTED_LINE = r"\[KalderView\] Config device selected: \S+"
HEADER = ["selectorCard", "dataSourceSwitch", "copyFromKalderButton", "sendToKalderButton", "deviceSelectorHeader",
          "tabStack"]
# The page's spacing between the header and the tabs.
TABS_GAP = 30
SWITCH_SIZE = (100, 28)


def client_geometry(window_id):
    """The window's client area on the screen (x, y, width, height), from xwininfo
    (xdotool reports a reparented window's position with its frame counted twice)."""
    out = rw.run("xwininfo", "-id", window_id)
    values = [int(re.search(pattern, out).group(1)) for pattern in
              (r"Absolute upper-left X:\s+(-?\d+)", r"Absolute upper-left Y:\s+(-?\d+)", r"Width:\s+(\d+)",
               r"Height:\s+(\d+)")]
    return tuple(values)


def frame_geometry(window_id, client):
    """The client with the frame the window manager drew around it (_NET_FRAME_EXTENTS)."""
    out = rw.run("xprop", "-id", window_id, "_NET_FRAME_EXTENTS")
    m = re.search(r"=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+)", out)
    left, right, top, bottom = (int(v) for v in m.groups()) if m else (0, 0, 0, 0)
    x, y, w, h = client
    return x - left, y - top, w + left + right, h + top + bottom


def on_screen(box):
    x, y, w, h = box
    return x >= 0 and y >= 0 and x + w <= SCREEN[0] and y + h <= SCREEN[1]


def check_on_screen(window_id, what):
    """The window's client area and its frame lie on the screen once the window stands still."""
    def settled():
        client = client_geometry(window_id)
        return client if on_screen(frame_geometry(window_id, client)) else None
    client = rw.wait_for(settled, "%s to stand on the screen with its frame" % what, 20.0)
    client = client or client_geometry(window_id)
    frame = frame_geometry(window_id, client)
    print("%s: client %s, frame %s on a %dx%d screen" % (what, client, frame, SCREEN[0], SCREEN[1]), flush=True)
    if not on_screen(frame):
        rw.fail("%s: the window's frame %s reaches beyond the %dx%d screen" % (what, frame, SCREEN[0], SCREEN[1]))
    return client


def screenshot_root(path):
    rw.run("import", "-window", "root", path)


def check_application(app_path, env, folder):
    """The application itself: its first window fits the screen with its frame."""
    home = env["HOME"]
    os.makedirs(os.path.join(home, "run"), mode=0o700, exist_ok=True)
    env = dict(env, XDG_RUNTIME_DIR=os.path.join(home, "run"), **rw.private_folders(home))
    stdout_path = os.path.join(folder, "application-output.txt")
    with open(stdout_path, "w") as out:
        app = subprocess.Popen([app_path], env=env, stdout=out, stderr=subprocess.STDOUT)
    try:
        window_id = rw.find_window(rw.WINDOW_TITLE, process=app)
        check_on_screen(window_id, "the application's first window")
        # The whole screen, so that what lies beyond it shows as missing.
        photograph_still(lambda path: screenshot_root(path),
                         os.path.join(folder, "screen-01-application-first-window.png"),
                         "the application's first window")
    finally:
        app.kill()
        app.wait()


def photograph_still(take, path, what):
    """Shoots until two shots in a row are the same: the window has come to rest."""
    previous = []

    def still():
        take(path)
        with open(path, "rb") as image:
            data = image.read()
        same = bool(previous) and previous[-1] == data
        previous[:] = [data]
        return same
    rw.wait_for(still, "%s to come to rest" % what)


def start_controller_window(program, env, folder, home, name):
    output_path = os.path.join(folder, "%s-output.txt" % name)
    with open(output_path, "w") as output:
        process = subprocess.Popen([program, os.path.join(home, "unused.dmf"), PROBE.path(home)], env=env,
                                   stdout=output, stderr=subprocess.STDOUT)
    PROBE.output = output_path
    return process, output_path


def remembered_unit(output_path):
    for line in rw.read_lines(output_path):
        m = UNIT_LINE.search(line)
        if m:
            return m.group(1)
    return None


def set_setting(path, group, key, value):
    """Writes one key of the application's settings file (Qt's INI format)."""
    lines = open(path).read().splitlines() if os.path.exists(path) else []
    header = "[%s]" % group
    if header not in lines:
        lines += ["", header]
    start = lines.index(header) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith("[")), len(lines))
    lines[start:end] = [line for line in lines[start:end] if not line.startswith(key + "=")] + ["%s=%s" % (key, value)]
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")


def remember(home, unit):
    """What the next start reads: the unit picked last time, and a clean exit (the
    first start was killed, which would otherwise bring the crash notice up)."""
    path = os.path.join(home, "config", "Talvix Controllers", "TalvixLink.conf")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    set_setting(path, "kalder", "configSelectedDeviceId", unit)
    set_setting(path, "app", "cleanExit", "true")


def check_header(boxes):
    """The header laid out as after a pick by hand: the switch at its size, right of
    the card, and the two buttons clear of both (beside them or wrapped below)."""
    card, pill = boxes.get("selectorCard"), boxes.get("dataSourceSwitch")
    copy, send = boxes.get("copyFromKalderButton"), boxes.get("sendToKalderButton")
    if not all((card, pill, copy, send)):
        rw.fail("restart: the header is not whole: %s" % {n: PROBE.why.get(n) for n in HEADER[:4]})
        return
    faults = []
    if (pill[2], pill[3]) != SWITCH_SIZE:
        faults.append("the data source switch is %dx%d, not %dx%d" % ((pill[2], pill[3]) + SWITCH_SIZE))
    if pill[0] < card[0] + card[2]:
        faults.append("the switch starts at x=%d, inside the card that ends at %d" % (pill[0], card[0] + card[2]))
    for name, button in (("Copy from Kalder", copy), ("Send to Kalder", send)):
        beside = button[0] >= max(card[0] + card[2], pill[0] + pill[2])
        below = button[1] >= card[1] + card[3]
        if not (beside or below):
            faults.append("\"%s\" at %s is drawn over the card or the switch" % (name, button))
    if send[0] < copy[0] + copy[2]:
        faults.append("\"Send to Kalder\" overlaps \"Copy from Kalder\"")
    header, tabs = boxes.get("deviceSelectorHeader"), boxes.get("tabStack")
    if header and tabs and tabs[1] != header[1] + header[3] + TABS_GAP:
        faults.append("the tabs start at y=%d, not %d px under the header that ends at %d"
                      % (tabs[1], TABS_GAP, header[1] + header[3]))
    for fault in faults:
        rw.fail("restart with a remembered unit: " + fault)
    if not faults:
        print("restart with a remembered unit: the header is laid out (card %s, switch %s, buttons %s %s)"
              % (card, pill, copy, send), flush=True)


def check_controller_window(program, env, folder, home):
    # The first start: the window on this screen, and the unit's id to remember.
    process, output_path = start_controller_window(program, env, folder, home, "first-start")
    try:
        window_id = rw.find_window(rw.WINDOW_TITLE, process=process)
        check_on_screen(window_id, "the first start")
        ws.photograph(window_id, PROBE, folder, "screen-02-first-start.png", "first start on 1366x768")
        boxes = PROBE("statusBar", "versionLabel")
        for name in ("statusBar", "versionLabel"):
            if not boxes.get(name):
                rw.fail("first start: %s is %s" % (name, PROBE.why.get(name)))
        unit = rw.wait_for(lambda: remembered_unit(output_path), "the unit to be listed", rw.START_TIMEOUT_S)
    finally:
        process.kill()
        process.wait()
    if not unit:
        return
    remember(home, unit)

    # The restart: the unit is selected as it connects, while the bridge page is shown.
    process, output_path = start_controller_window(program, env, folder, home, "restart")
    try:
        window_id = rw.find_window(rw.WINDOW_TITLE, process=process)
        check_on_screen(window_id, "the restart")
        if not rw.wait_for(lambda: any(re.search(SELECTED_LINE, line) for line in rw.read_lines(output_path)),
                           "the remembered unit to be selected", rw.START_TIMEOUT_S):
            return
        rw.activate(window_id)
        if not ws.show_page(window_id, PROBE, "kalderNavItem", "kalderView"):
            return
        ws.photograph(window_id, PROBE, folder, "screen-03-restart-remembered-unit.png",
                      "restart with a remembered unit")
        check_header(PROBE(*HEADER))
    finally:
        process.kill()
        process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--controller-window", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--home", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.home, ignore_errors=True)
    os.makedirs(os.path.join(args.home, "run"), mode=0o700)
    shutil.rmtree(args.screenshots, ignore_errors=True)
    os.makedirs(args.screenshots)
    rw.seed_daw_tree(args.home)

    env = dict(os.environ)
    env.update({"QT_QPA_PLATFORM": "xcb", "QT_QUICK_BACKEND": "software", "QT_XCB_GL_INTEGRATION": "none",
                "HOME": args.home, "XDG_RUNTIME_DIR": os.path.join(args.home, "run"),
                **rw.private_folders(args.home),
                "QT_LOGGING_RULES": "qml.debug=true"})
    wm_log = open(os.path.join(args.screenshots, "openbox.txt"), "w")
    window_manager = subprocess.Popen(["openbox"], env=env, stdout=wm_log, stderr=subprocess.STDOUT)
    try:
        check_application(args.app, dict(env, HOME=os.path.join(args.home, "application")), args.screenshots)
        check_controller_window(args.controller_window, env, args.screenshots, args.home)
    finally:
        window_manager.terminate()
        window_manager.wait()
        wm_log.close()
    return rw.verdict("screen window check", args.screenshots)


if __name__ == "__main__":
    sys.exit(main())
