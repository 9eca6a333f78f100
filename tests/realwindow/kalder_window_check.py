#!/usr/bin/env python3
"""The controller page in a real window on the real services with one simulated
unit: opens "Kalder", picks the unit in the picker, shows each tab (one
screenshot each), scrolls the unit's setlist of 30 tracks and drags a row three
rows down with xdotool, shows the unit's own data on the pads and setlists tabs,
and exports and imports "my pads.dmf". On the way it
checks the icons on dark surfaces, the mode pop-up's shadow, the setlist
panel's Confirm, the Configuration tab's scroll bar at its top and end, and the
bridge page with the picked unit. Then every page at every window size, the
controller page in each tab and the settings page with its licence pop-up, with
their layout checks (window_sizes). Fails on any QML warning in the output.

About 90 s alone: most of it is the walk, 70 photographs each taken once the
window is still, with a layout check after each.

Runs inside an X server (run_in_xvfb.py) with xdotool and ImageMagick.
"""
import os
import re
import subprocess
import sys
import time

import real_window_check as rw
import window_sizes as ws

KALDER_ENTRY = rw.ENTRIES.index("kalder")
BRIDGE_ENTRY = rw.ENTRIES.index("bridge")
SELECTOR_CARD = (395, 115)
UNIT_TILE = (436, 200)
COPY_BUTTON = (710, 115)
INSPECTOR_X = 1130
# Inspector headers: with nothing open below them, and with the Configuration section open.
CONFIGURATION_HEADER_Y = 194
SETLIST_HEADER_Y_WITH_CONFIGURATION_OPEN = 79
PADS_HEADER_Y = 32
# The pop-up's shadow: rows and columns just outside its fill, away from its
# rounded corners, darker than the closed page by this share at least.
SHADOW_BAND = 3
SHADOW_INSET = 12
SHADOW_MAX_SHARE = 0.85
TRACK_LIST_POINT = (600, 520)
ROW_PITCH = 42
ROWS_DOWN = 3
DRAG_STEP_PX = 3
DRAG_WAIT_S = 5.0
WHEEL_CLICKS = 3
FILE_NAME = "my pads.dmf"
MOVE_LINE = re.compile(r"Final move: (\d+) -> (\d+)")


def main():
    args = rw.window_check_args()
    # Installed DAWs, so that the DAW pages show their cards at every size.
    rw.seed_daw_tree(args.home)
    model_file = os.path.join(args.home, FILE_NAME)

    env = dict(os.environ)
    env.update({"QT_QPA_PLATFORM": "xcb", "QT_QUICK_BACKEND": "software", "QT_XCB_GL_INTEGRATION": "none",
                "HOME": args.home, "XDG_RUNTIME_DIR": os.path.join(args.home, "run"),
                **rw.private_folders(args.home),
                "QT_LOGGING_RULES": "qml.debug=true"})
    output_path = os.path.join(args.screenshots, "output.txt")
    with open(output_path, "w") as output:
        app = subprocess.Popen([args.app, model_file, PROBE.path(args.home)], env=env, stdout=output,
                               stderr=subprocess.STDOUT)
    PROBE.output = output_path
    try:
        window_id = rw.find_window(rw.WINDOW_TITLE, process=app)
        walk(window_id, args.screenshots, output_path)
        walk_sizes(window_id, args.screenshots)
    finally:
        app.kill()
        app.wait()

    lines = rw.read_lines(output_path)
    rw.fail_on_qml_output(lines)
    if not os.path.exists(model_file):
        rw.fail("no file written under its own name: " + model_file)
    if not any("kalder_window: round trip 1 1" in line for line in lines):
        rw.fail("the export and import of " + FILE_NAME + " did not both succeed")
    if not any(re.search(r"kalder_window: imported 216 1 1", line) for line in lines):
        rw.fail("the import did not read the exported pads, setlist and configuration back")
    return rw.verdict("kalder window check", args.screenshots)


PROBE = rw.Probe()


def centre(box):
    x, y, w, h = box
    return x + w // 2, y + h // 2


def edges(box):
    x, y, w, h = box
    return (x, y, x + w, y + h)


def click_item(window_id, name, what):
    """Clicks the middle of the named item and returns its box; None, with the
    failure told, when it is not shown."""
    box = PROBE(name).get(name)
    if not box:
        rw.fail("%s is %s" % (what, PROBE.why.get(name)))
        return None
    rw.click(window_id, *centre(box))
    rw.park_pointer(window_id)
    return box


def check_icons(image, names, what):
    for name, box in PROBE(*names).items():
        if box is None:
            rw.fail("%s: %s is %s" % (what, name, PROBE.why.get(name)))
        else:
            rw.check_icon_readable(image, edges(box), "%s, %s" % (what, name))


def check_dropdown_shadow(window_id, folder, closed):
    """The mode dropdown's pop-up darkens the page around it: the rings of its
    shadow just below and right of its fill, against the same pixels closed."""
    dropdown = click_item(window_id, "modeDropdown", "pads tab: the mode dropdown")
    if not dropdown:
        return
    fill = rw.wait_for(lambda: PROBE("dropdownFill").get("dropdownFill"), "the mode pop-up to open")
    if fill:
        time.sleep(0.5)
        opened = shot(window_id, folder, "02b-mode-dropdown-open.png")
        left, top, right, bottom = edges(fill)
        band = [(x, y) for x in range(left + SHADOW_INSET, right - SHADOW_INSET)
                for y in range(bottom, bottom + SHADOW_BAND)]
        band += [(x, y) for y in range(top + SHADOW_INSET, bottom - SHADOW_INSET)
                 for x in range(right, right + SHADOW_BAND)]
        before = sum(rw.luminance(closed.pixel(*p)) for p in band) / len(band)
        after = sum(rw.luminance(opened.pixel(*p)) for p in band) / len(band)
        if after > SHADOW_MAX_SHARE * before:
            rw.fail("mode pop-up: no shadow beside it (luminance %.0f, closed %.0f)" % (after, before))
        else:
            print("mode pop-up: shadow beside it (luminance %.0f, closed %.0f)" % (after, before), flush=True)
    # A second click on the field closes it (the window has no keyboard focus here for Escape).
    rw.click(window_id, *centre(dropdown))
    rw.park_pointer(window_id)
    rw.wait_for(lambda: PROBE("dropdownFill").get("dropdownFill") is None, "the mode pop-up to close")


def wait_for_line(path, pattern, what, timeout=rw.STEP_TIMEOUT_S):
    return rw.wait_for(lambda: next((m for m in (re.search(pattern, line) for line in rw.read_lines(path)) if m),
                                    None), what, timeout)


def unit_content_arrived(path):
    """The unit's whole content is in the page's model: record by record when the unit
    was picked during its read, or as one snapshot when its read ended before the pick
    (on a busy machine)."""
    lines = rw.read_lines(path)
    last = {}
    for index, line in enumerate(lines):
        for key, pattern in (("track", r"Updated track \[29\]"), ("read", r"Read-all sequence completed, success: true"),
                             ("snapshot", r"Updated device model snapshot successfully")):
            if re.search(pattern, line):
                last[key] = index
    return "track" in last or ("read" in last and last.get("snapshot", -1) > last["read"])


def shot(window_id, folder, name):
    path = os.path.join(folder, name)
    rw.screenshot(window_id, path)
    return rw.Image(path)


def drag(window_id, x, y, dy):
    rw.run("xdotool", "mousemove", "--window", window_id, str(x), str(y), "mousedown", "1")
    moved = 0
    while moved < dy:
        moved = min(dy, moved + DRAG_STEP_PX)
        rw.run("xdotool", "mousemove", "--window", window_id, str(x), str(y + moved))
        time.sleep(0.02)
    time.sleep(0.2)
    rw.run("xdotool", "mouseup", "1")


def walk(window_id, folder, output_path):
    first = rw.wait_for(lambda: (lambda image: image if len(rw.find_entries(image)) == len(rw.ENTRIES) else None)(
        shot(window_id, folder, "00-first-frame.png")), "the first frame", rw.START_TIMEOUT_S)
    if first is None:
        return
    rw.click(window_id, 120, rw.find_entries(first)[KALDER_ENTRY])
    rw.park_pointer(window_id)
    wait_for_line(output_path, r"\[KalderView\] Component completed", "the controller page")

    # The picker offers the unit once it has answered the handshake.
    if not wait_for_line(output_path, r"Kalder authenticated", "the unit's handshake", rw.START_TIMEOUT_S):
        return
    time.sleep(1.0)
    rw.click(window_id, *SELECTOR_CARD)
    time.sleep(0.5)
    shot(window_id, folder, "01-unit-picker.png")
    rw.click(window_id, *UNIT_TILE)
    rw.park_pointer(window_id)
    if not wait_for_line(output_path, r"\[KalderView\] Config device selected: \S+", "the unit to be picked"):
        return
    # The unit's setlist arrives in the unit's model; "Copy from Kalder" makes it the edited copy's.
    # A read of the unit's whole content: on two busy cores it takes longer than a step.
    if not rw.wait_for(lambda: unit_content_arrived(output_path), "the unit's 30 tracks", rw.START_TIMEOUT_S):
        return
    time.sleep(1.0)
    rw.click(window_id, *COPY_BUTTON)
    rw.park_pointer(window_id)
    wait_for_line(output_path, r"\[KalderView\] Copying Device", "the copy from the unit")
    time.sleep(0.5)
    pads = shot(window_id, folder, "02-pads-tab.png")
    check_icons(pads, ["selectorIcon", "dataSourceIcon0", "dataSourceIcon1"], "controller page")
    check_dropdown_shadow(window_id, folder, pads)

    rw.click(window_id, INSPECTOR_X, CONFIGURATION_HEADER_Y)
    rw.park_pointer(window_id)
    wait_for_line(output_path, r"kalder_window: round trip", "the Configuration tab")
    time.sleep(0.5)
    shot(window_id, folder, "03-configuration-tab.png")

    rw.click(window_id, INSPECTOR_X, SETLIST_HEADER_Y_WITH_CONFIGURATION_OPEN)
    rw.park_pointer(window_id)
    time.sleep(1.0)
    setlists = shot(window_id, folder, "04-setlists-tab.png")
    check_icons(setlists, ["setlistTypeIcon"], "setlist panel")
    # The delete button widened to "Confirm" stays inside the inspector.
    remove = PROBE("removeSetlistPanelBtn").get("removeSetlistPanelBtn")
    if remove:
        rw.click(window_id, *centre(remove))
        rw.park_pointer(window_id)
        time.sleep(0.6)
        shot(window_id, folder, "04b-setlist-delete-confirm.png")
        found = PROBE("removeSetlistPanelBtn", "setlistPanel")
        button, panel = found.get("removeSetlistPanelBtn"), found.get("setlistPanel")
        if button and panel and button[0] + button[2] > panel[0] + panel[2]:
            rw.fail("setlist panel: Confirm ends at %d, the panel at %d" % (button[0] + button[2], panel[0] + panel[2]))
        elif button and panel:
            print("setlist panel: Confirm %s inside the panel %s" % (button, panel), flush=True)
        # Let the confirmation lapse: the walk goes on with the setlist in place.
        rw.wait_for(lambda: (PROBE("removeSetlistPanelBtn").get("removeSetlistPanelBtn") or remove)[2] <= remove[2],
                    "the delete confirmation to lapse")
    else:
        rw.fail("setlist panel: no delete button")

    for _ in range(WHEEL_CLICKS):
        rw.run("xdotool", "mousemove", "--window", window_id, *map(str, TRACK_LIST_POINT), "click", "5")
        time.sleep(0.2)
    time.sleep(0.5)
    rw.park_pointer(window_id)
    rw.wait_until_still(window_id, folder, "the scrolled list to come to rest")
    shot(window_id, folder, "05-setlist-scrolled.png")
    # The list rests wherever the wheel glide ended, so the press may land in the
    # gap between two rows: that must drag a row too. One drag, never retried.
    drag(window_id, TRACK_LIST_POINT[0], TRACK_LIST_POINT[1], ROWS_DOWN * ROW_PITCH)
    rw.park_pointer(window_id)
    move = rw.wait_for(lambda: next((m for m in (MOVE_LINE.search(line) for line in rw.read_lines(output_path))
                                     if m), None), "the dragged track to move", DRAG_WAIT_S)
    time.sleep(0.5)
    shot(window_id, folder, "06-track-dragged.png")
    if move and int(move.group(2)) - int(move.group(1)) != ROWS_DOWN:
        rw.fail("the track dragged %d rows down landed at %s -> %s" % (ROWS_DOWN, move.group(1), move.group(2)))

    rw.click(window_id, INSPECTOR_X, PADS_HEADER_Y)
    pad = rw.wait_for(lambda: PROBE("padHotspot2").get("padHotspot2"), "the pads tab's PLAY pad")
    if not pad:
        return
    time.sleep(0.5)
    rw.click(window_id, *centre(pad))
    rw.park_pointer(window_id)
    wait_for_line(output_path, r"Button 2 selected", "the pad to open")
    time.sleep(0.5)
    shot(window_id, folder, "07-pad-editor.png")
    show_unit_data(window_id, folder)

    # The Configuration tab at its top and its end: its bar beside Export, the
    # toggles and the "%" of the brightness, not over them.
    section = PROBE("configurationSection").get("configurationSection")
    if not section:
        rw.fail("no Configuration section in the inspector")
        return
    rw.click(window_id, section[0] + section[2] // 2, section[1] + rw.SECTION_HEADER_HALF)
    rw.park_pointer(window_id)
    area = rw.wait_for(lambda: PROBE("configScrollView").get("configScrollView"), "the Configuration tab")
    if area:
        time.sleep(0.5)
        rw.check_room_for_bar(shot(window_id, folder, "08-configuration-top.png"), edges(area),
                              "Configuration tab at its top")
        rw.scroll_to_end(window_id, centre(area), folder)
        rw.check_room_for_bar(shot(window_id, folder, "09-configuration-end.png"), edges(area),
                              "Configuration tab at its end")

    # The bridge page with the picked unit as the bridge's, connected: its node shows
    # the unit's icon, which must be drawn light on the dark page.
    rw.click(window_id, 120, rw.find_entries(first)[BRIDGE_ENTRY])
    rw.park_pointer(window_id)
    if wait_for_line(output_path, r"\[BridgeView\] Bridge device selected: \S+", "the bridge's unit"):
        time.sleep(1.5)
        image = shot(window_id, folder, "10-bridge-unit.png")
        check_icons(image, ["kalderIcon"], "bridge page")


def show_unit_data(window_id, folder):
    """The unit's own data, which the page only shows: the open pad and the
    setlist as the unit holds them (the track dragged above stays in its place
    there), then the edited copy again."""
    switch = click_item(window_id, "dataSourceArea", "controller page: the data source switch")
    if not switch:
        return
    if rw.wait_for(lambda: PROBE("readOnlyLabel").get("readOnlyLabel"), "the unit's data to be shown"):
        time.sleep(0.5)
        shot(window_id, folder, "07b-pads-unit-data.png")
        section = placed_box("setlistSection")
        if section:
            rw.click(window_id, section[0] + section[2] // 2, section[1] + rw.SECTION_HEADER_HALF)
            rw.park_pointer(window_id)
            if rw.wait_for(lambda: PROBE("kalderSetlistsTab").get("kalderSetlistsTab"), "the setlists tab"):
                time.sleep(1.0)
                shot(window_id, folder, "07c-setlists-unit-data.png")
    rw.click(window_id, *centre(switch))
    rw.park_pointer(window_id)
    rw.wait_for(lambda: PROBE("readOnlyLabel").get("readOnlyLabel") is None, "the edited copy to be shown again")


# The inspector's sections and the tab each brings forward.
CONTROLLER_STATES = [("pads", "padsSection", "kalderPadsTab"), ("setlists", "setlistSection", "kalderSetlistsTab"),
                     ("configuration", "configurationSection", "kalderConfigurationTab")]
SECTION_HEADER_HEIGHT = 45


def placed_box(name):
    """The item's box once two probes in a row agree: the accordion's sections
    slide when another opens, and a box read mid-slide may lie outside the window."""
    last = []

    def still():
        box = PROBE(name).get(name)
        same = box is not None and bool(last) and last[-1] == box
        last[:] = [box]
        return box if same else None
    return rw.wait_for(still, "the %s to stand still" % name)


def open_section(section, tab):
    """Opens the inspector's section by a click on the part of its header
    inside the window, and waits for its tab."""
    def enter(window_id, size):
        box = placed_box(section)
        if not box or not ws.click_visible_part(window_id, (box[0], box[1], box[2], SECTION_HEADER_HEIGHT), size):
            return False
        return bool(rw.wait_for(lambda: PROBE(tab).get(tab), "the tab " + tab))
    return enter


def open_licence(window_id, size):
    box = PROBE("licenceButton").get("licenceButton")
    if not box or not ws.click_visible_part(window_id, box, size):
        return False
    return bool(rw.wait_for(lambda: PROBE("licenceCloseButton").get("licenceCloseButton"), "the licence pop-up"))


def close_licence(window_id, size):
    box = PROBE("licenceCloseButton").get("licenceCloseButton")
    if box and ws.click_visible_part(window_id, box, size):
        rw.wait_for(lambda: PROBE("licenceCloseButton").get("licenceCloseButton") is None,
                    "the licence pop-up to close")


def walk_sizes(window_id, folder):
    """Every page at every size, the unit picked and its pad open; the controller
    page in each of its tabs, the settings page with its licence pop-up too."""
    states = {
        "kalder": (False, [(name, open_section(section, tab), None) for name, section, tab in CONTROLLER_STATES]),
        "settings": (True, [("licence", open_licence, close_licence)]),
    }
    ws.walk_pages(window_id, PROBE, folder, states=states)


if __name__ == "__main__":
    sys.exit(main())
