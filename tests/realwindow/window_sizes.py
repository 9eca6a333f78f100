"""The window at each size the user may give it, from the minimum it asks for to
a full-HD screen: each page (and each named state of a page) is photographed
once per size and asked for its layout faults (see LayoutFaults.h): content
outside the window or under the status bar, a card whose content leaves it,
two cards that overlap, cards of one row that do not line up at the top.

One window serves every size: it is moved to the screen's corner and resized
with xdotool, and a size counts as taken once the window program itself
reports it.
"""
import os

import real_window_check as rw

# The minimum the window asks for first, then the sizes users meet most.
SIZES = [(1000, 646), (1150, 800), (1280, 720), (1280, 800), (1920, 1080)]
# The X screen the checks run on: the largest size and room to spare.
SCREEN = "1920x1200x24"
# Lines of faults printed for one shot; the rest are counted.
FAULT_LINES = 8

# Sidebar entry, the page it shows.
PAGES = [("bridge", "bridgeNavItem", "bridgeView"), ("kalder", "kalderNavItem", "kalderView"),
         ("devices", "devicesNavItem", "devicesView"), ("ableton", "abletonNavItem", "abletonView"),
         ("protools", "protoolsNavItem", "protoolsView"), ("logicpro", "logicNavItem", "logicProView"),
         ("reaper", "reaperNavItem", "reaperView"), ("bitwig", "bitwigNavItem", "bitwigView"),
         ("qlab", "qlabNavItem", "qlabView"), ("cubase", "cubaseNavItem", "cubaseView"),
         ("settings", "settingsNavItem", "settingsView")]


def size_name(size):
    return "%dx%d" % size


def resize(window_id, probe, size):
    """Gives the window this size and waits until the window program has it; the
    pointer is parked off every control for the photographs."""
    rw.run("xdotool", "windowmove", window_id, "0", "0")
    rw.run("xdotool", "windowsize", window_id, str(size[0]), str(size[1]))
    taken = rw.wait_for(lambda: probe.layout()[1] == size, "the window to take the size %s" % size_name(size))
    rw.run("xdotool", "mousemove", "--window", window_id, str(size[0] - 20), "20")
    return bool(taken)


def check_layout(probe, what):
    """Fails once for the shot with its faults, the first few of them printed."""
    faults, size = probe.layout()
    if faults:
        rw.fail("%s: %d layout fault(s), first: %s" % (what, len(faults), faults[0]))
        for fault in faults[1:FAULT_LINES]:
            print("  " + fault, flush=True)
        if len(faults) > FAULT_LINES:
            print("  ... and %d more" % (len(faults) - FAULT_LINES), flush=True)
    else:
        print("%s: layout whole" % what, flush=True)
    return faults


def photograph(window_id, probe, folder, name, what):
    """Shoots until two shots in a row are the same (the window has come to
    rest), keeps the last under the name, then checks the layout."""
    path = os.path.join(folder, name)
    previous = []

    def still():
        rw.screenshot(window_id, path)
        with open(path, "rb") as image:
            data = image.read()
        same = bool(previous) and previous[-1] == data
        previous[:] = [data]
        return same
    rw.wait_for(still, "%s to come to rest" % what)
    return check_layout(probe, what)


def show_page(window_id, probe, nav, view):
    """Clicks the sidebar entry and waits for its page."""
    box = rw.wait_for(lambda: probe(nav).get(nav), "the sidebar entry " + nav)
    if not box:
        return False
    rw.click(window_id, box[0] + box[2] // 2, box[1] + box[3] // 2)
    rw.park_pointer(window_id)
    return bool(rw.wait_for(lambda: probe(view).get(view), "the page " + view))


def click_visible_part(window_id, box, size, dy=None):
    """Clicks the middle of the part of the box inside the window (a control
    pushed half out of the window can still be reached by its visible part);
    `dy` clicks that far below its top instead of its middle. False when no
    part of it is inside."""
    x, y, w, h = box
    left, right = max(0, x), min(size[0], x + w)
    top, bottom = max(0, y), min(size[1], y + h)
    if left >= right or top >= bottom:
        return False
    click_y = y + dy if dy is not None else (top + bottom) // 2
    rw.click(window_id, (left + right) // 2, min(click_y, bottom - 1))
    rw.park_pointer(window_id)
    return True


def walk_pages(window_id, probe, folder, pages=PAGES, states=None, sizes=SIZES):
    """Every page at every size, one window resized between sizes. `states`
    maps a page to (whether the page is photographed as it comes, [(state,
    enter(window_id, size), leave(window_id, size) or None)]): each state is
    photographed at each size too; `enter` returns False when it cannot be
    shown."""
    states = states or {}
    for size in sizes:
        if not resize(window_id, probe, size):
            continue
        for name, nav, view in pages:
            if not show_page(window_id, probe, nav, view):
                continue
            what = "%s %s" % (size_name(size), name)
            as_it_comes, page_states = states.get(name, (True, []))
            if as_it_comes:
                photograph(window_id, probe, folder, "size-%s-%s.png" % (size_name(size), name), what)
            for state, enter, leave in page_states:
                if not enter(window_id, size):
                    rw.fail("%s: the state %s could not be shown" % (what, state))
                    continue
                photograph(window_id, probe, folder, "size-%s-%s-%s.png" % (size_name(size), name, state),
                           "%s %s" % (what, state))
                if leave:
                    leave(window_id, size)
