#!/usr/bin/env python3
"""The controller page in a window narrower than the layout's own minimum, as a
small screen gives it (800 x 600, or 1366 x 768 under a scale of 1.75, where
the window's minimum follows the screen): the unit picked and a pad open, each
tab photographed with the page scrolled to its start and to its end, and at
each the layout faults and the controls a press where they are drawn does not
reach (an inspector lying over the tab's buttons). Under a scale, the sidebar
entry that lies half under the "more below" strip opens its page when its
drawn part is clicked.

Runs inside an X server of the screen's size (run_in_xvfb.py) with xdotool
and ImageMagick; --scale sets QT_SCALE_FACTOR, and every click is given in
the window's own coordinates times the scale.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

import kalder_window_check as kw
import real_window_check as rw
import window_sizes as ws

PROBE = rw.Probe()
kw.PROBE = PROBE
# The inspector's sections and the tab each brings forward.
TABS = [("pads", "padsSection", "kalderPadsTab"), ("setlists", "setlistSection", "kalderSetlistsTab"),
        ("configuration", "configurationSection", "kalderConfigurationTab")]
SECTION_HEADER_HEIGHT = 45
MAX_WHEEL_CLICKS = 60


class Window:
    def __init__(self, window_id, scale):
        self.id = window_id
        self.scale = scale

    def click(self, x, y):
        rw.click(self.id, round(x * self.scale), round(y * self.scale))
        self.park()

    def click_box(self, box):
        x, y, w, h = box
        self.click(x + w / 2, y + h / 2)

    def park(self):
        """Over the brand in the sidebar's corner: nothing there shows a hover."""
        rw.run("xdotool", "mousemove", "--window", self.id, str(round(12 * self.scale)), str(round(12 * self.scale)))

    def wheel(self, x, y, button):
        rw.run("xdotool", "mousemove", "--window", self.id, str(round(x * self.scale)), str(round(y * self.scale)),
               "click", button)


def box_of(name):
    return PROBE(name).get(name)


def scroll_page(window, right, down):
    """Scrolls the page by its bars until its right (or left) edge and its
    bottom (or top) edge are in view."""
    view = box_of("kalderView")
    if not view:
        rw.fail("no controller page to scroll")
        return

    def edges():
        row = box_of("kalderPageRow")
        if not row:
            return None
        across = row[0] + row[2] <= view[0] + view[2] + 1 if right else row[0] >= view[0] - 1
        along = row[1] + row[3] <= view[1] + view[3] + 1 if down else row[1] >= view[1] - 1
        return across, along
    # A press on a bar's track moves its handle there: at the track's far end
    # the page is at that edge.
    reached = edges()
    if reached and not reached[0]:
        bar = box_of("kalderPageScrollBar")
        if bar:
            window.click(bar[0] + bar[2] - 2 if right else bar[0] + 2, bar[1] + bar[3] / 2)
    if reached and not reached[1]:
        bar = box_of("kalderPageVerticalScrollBar")
        if bar:
            window.click(bar[0] + bar[2] / 2, bar[1] + bar[3] - 2 if down else bar[1] + 2)
    window.park()
    where = "%s %s" % ("bottom" if down else "top", "right" if right else "left")
    if rw.wait_for(lambda: (lambda e: e and all(e))(edges()), "the page scrolled to its " + where):
        kw.placed_box("kalderPageRow")


def check_reach(what):
    faults = PROBE.covered("kalderView")
    if faults is None:
        return
    if faults:
        rw.fail("%s: %d control(s) a press does not reach, first: %s" % (what, len(faults), faults[0]))
        for fault in faults[1:ws.FAULT_LINES]:
            print("  " + fault, flush=True)
    else:
        print("%s: every control answers a press where it is drawn" % what, flush=True)


def pick_unit(window, output_path):
    if not kw.wait_for_line(output_path, r"Kalder authenticated", "the unit's handshake", rw.START_TIMEOUT_S):
        return False
    card = rw.wait_for(lambda: box_of("selectorCard"), "the unit selector")
    if not card:
        return False
    window.click_box(card)
    tile = rw.wait_for(lambda: box_of("tileArea"), "the unit's tile")
    if not tile:
        return False
    window.click_box(tile)
    if not kw.wait_for_line(output_path, r"\[KalderView\] Config device selected: \S+", "the unit to be picked"):
        return False
    return bool(rw.wait_for(lambda: kw.unit_content_arrived(output_path), "the unit's content", rw.START_TIMEOUT_S))


def inside(box, area):
    return box[1] >= area[1] and box[1] + box[3] <= area[1] + area[3]


def open_pad(window):
    """Scrolls the page to its bottom and the pads picture (which shrinks only
    so far) until the first pad is in view, and clicks it."""
    scroll_page(window, right=False, down=True)
    area = rw.wait_for(lambda: box_of("padsPictureArea"), "the pads picture")
    pad = rw.wait_for(lambda: box_of("padHotspot2"), "the pads tab's first pad")
    if not area or not pad:
        return
    for _ in range(MAX_WHEEL_CLICKS):
        if inside(pad, area):
            break
        window.wheel(area[0] + area[2] / 2, area[1] + area[3] / 2, "5")
        pad = box_of("padHotspot2") or pad
    window.park()
    pad = rw.wait_for(lambda: (lambda b: b if b and inside(b, area) else None)(box_of("padHotspot2")),
                      "the first pad to scroll into view")
    if pad:
        window.click_box(pad)


def walk_tabs(window, folder, output_path, name):
    open_pad(window)
    kw.wait_for_line(output_path, r"Button 2 selected", "the pad to open")
    for tab, section, tab_item in TABS:
        # A closed section's header lies at the inspector's top or its bottom.
        scroll_page(window, right=True, down=False)
        header = kw.placed_box(section)
        view = box_of("kalderView")
        if header and view and header[1] + SECTION_HEADER_HEIGHT > view[1] + view[3]:
            scroll_page(window, right=True, down=True)
            header = kw.placed_box(section)
        if not header:
            continue
        window.click(header[0] + header[2] / 2, header[1] + SECTION_HEADER_HEIGHT / 2)
        if not rw.wait_for(lambda: box_of(tab_item), "the tab " + tab_item):
            continue
        kw.placed_box(section)
        for place, right, down in (("top-right", True, False), ("bottom-right", True, True),
                                   ("bottom-left", False, True), ("top-left", False, False)):
            scroll_page(window, right=right, down=down)
            what = "%s %s, scrolled to its %s" % (name, tab, place)
            ws.photograph(window.id, PROBE, folder, "narrow-%s-%s-%s.png" % (name, tab, place), what)
            check_reach(what)


# Sidebar entries and the page each opens, from the top.
SIDEBAR_PAGES = [(nav, view) for _, nav, view in ws.PAGES]


def check_half_hidden_entry(window, folder, name):
    """The entry whose lower part the "more below" strip hides opens its page
    when clicked on its label just inside the strip, and the sidebar stays."""
    names = [nav for nav, _ in SIDEBAR_PAGES]
    boxes = PROBE("sidebarFlick", *names)
    flick = boxes.get("sidebarFlick")
    if not flick:
        rw.fail("%s: no sidebar" % name)
        return
    bottom = flick[1] + flick[3]
    half = next(((nav, view) for nav, view in SIDEBAR_PAGES
                 if boxes.get(nav) and boxes[nav][1] < bottom - 4 < bottom + 2 < boxes[nav][1] + boxes[nav][3]), None)
    if not half:
        print("%s: no sidebar entry lies half under the strip" % name, flush=True)
        return
    nav, view = half
    label = box_of(nav + "/label")
    before = boxes[nav]
    window.click(label[0] + label[2] / 2 if label else before[0] + 60, bottom + 2)
    shown = rw.wait_for(lambda: box_of(view), "%s to open from a click on its hidden part" % nav)
    after = box_of(nav)
    ws.photograph(window.id, PROBE, folder, "narrow-%s-sidebar-half-hidden.png" % name, "%s sidebar" % name)
    if shown and after == before:
        print("%s: %s, half under the strip, opened its page" % (name, nav), flush=True)
    elif after != before:
        rw.fail("%s: a click on %s under the strip scrolled the sidebar (%s -> %s)" % (name, nav, before, after))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--home", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--scale", type=float, default=1.0)
    args = parser.parse_args()
    shutil.rmtree(args.home, ignore_errors=True)
    os.makedirs(os.path.join(args.home, "run"), mode=0o700)
    shutil.rmtree(args.screenshots, ignore_errors=True)
    os.makedirs(args.screenshots)

    env = dict(os.environ)
    env.update({"QT_QPA_PLATFORM": "xcb", "QT_QUICK_BACKEND": "software", "QT_XCB_GL_INTEGRATION": "none",
                "HOME": args.home, "XDG_RUNTIME_DIR": os.path.join(args.home, "run"),
                **rw.private_folders(args.home), "QT_LOGGING_RULES": "qml.debug=true"})
    if args.scale != 1.0:
        env["QT_SCALE_FACTOR"] = str(args.scale)
    output_path = os.path.join(args.screenshots, "output.txt")
    with open(output_path, "w") as output:
        app = subprocess.Popen([args.app, os.path.join(args.home, "unused.dmf"), PROBE.path(args.home)], env=env,
                               stdout=output, stderr=subprocess.STDOUT)
    PROBE.output = output_path
    try:
        window = Window(rw.find_window(rw.WINDOW_TITLE, process=app), args.scale)
        nav = rw.wait_for(lambda: box_of("kalderNavItem"), "the Kalder entry", rw.START_TIMEOUT_S)
        _, size = PROBE.layout()
        print("%s: the window is %s in its own coordinates" % (args.name, size), flush=True)
        if nav:
            window.click_box(nav)
            if rw.wait_for(lambda: box_of("kalderView"), "the controller page") and pick_unit(window, output_path):
                walk_tabs(window, args.screenshots, output_path, args.name)
        check_half_hidden_entry(window, args.screenshots, args.name)
    finally:
        app.kill()
        app.wait()
    rw.fail_on_qml_output(rw.read_lines(output_path))
    return rw.verdict("narrow controller window check", args.screenshots)


if __name__ == "__main__":
    sys.exit(main())
