#!/usr/bin/env python3
"""The devices page in a real window on the real services, with two simulated
units (one on port B, named "Stage Left") and one in DFU mode: clicks
"Devices", the first card and its Update section, then starts an update on the
unit on port B (answering the question that firmware the registry does not list
asks first), which never enters DFU mode, and saves one screenshot per state;
then the page at every window size with its layout check (window_sizes). Fails on any QML warning in the output.

Runs inside an X server (run_in_xvfb.py) with xdotool and ImageMagick.
"""
import os
import struct
import subprocess
import sys
import time

import real_window_check as rw
import window_sizes as ws

DEVICES_ENTRY = rw.ENTRIES.index("devices")
# The first known card: 24 px in from the page, below breadcrumb and heading.
FIRST_CARD = (rw.SIDEBAR_WIDTH + 24 + 60, 60 + 16 + 14 + 10 + 30)
PANEL_X = rw.WINDOW_WIDTH - 150
OPEN_UPDATE_HEADER_Y = (70, 90)
OPEN_UPDATE_PILL_X = (rw.WINDOW_WIDTH - 120, rw.WINDOW_WIDTH - 50)
HEADING_X, HEADING_Y = (rw.SIDEBAR_WIDTH + 24, rw.SIDEBAR_WIDTH + 120), (76, 90)
FIRMWARE_NAME = "fw 1.kfw"
FIRMWARE_PAYLOAD_BYTES = 64
PROBE = rw.Probe()
# The unit never answers the boot-loader request: the update manager gives up after 10 s.
DFU_TIMEOUT_LINE = "Timeout: Device failed to enter DFU mode"
DFU_WAIT_S = 40.0
# Error text (AppStyle.errorText).
FAILURE_RED = (0xFC, 0xA5, 0xA5)
FAILURE_TOLERANCE = 60
FAILURE_MIN_PIXELS = 20
# The Start button's fill left of its label: the accent when it is enabled.
START_FILL_INSET = 8
ENABLED_TOLERANCE = 30
UNIT_CARDS = ["knownCard0", "knownCard1"]
SETTLE_S = 0.5
# The known cards: the two units (in the order of their handshakes), then the unit in DFU mode.
SERIAL_SHOWN = [("knownCard0", True), ("knownCard1", True), ("knownCard2", False)]


def main():
    args = rw.window_check_args()
    firmware = os.path.join(args.home, FIRMWARE_NAME)
    # A container the update manager takes: a big-endian manifest length, the manifest, the payload.
    manifest = b'{"version":"6.4.0"}'
    with open(firmware, "wb") as f:
        f.write(struct.pack(">I", len(manifest)) + manifest + bytes(range(FIRMWARE_PAYLOAD_BYTES)))

    env = dict(os.environ)
    env.update({"QT_QPA_PLATFORM": "xcb", "QT_QUICK_BACKEND": "software", "QT_XCB_GL_INTEGRATION": "none",
                "HOME": args.home, "XDG_RUNTIME_DIR": os.path.join(args.home, "run"),
                **rw.private_folders(args.home),
                "QT_LOGGING_RULES": "qml.debug=true"})
    output_path = os.path.join(args.screenshots, "output.txt")
    with open(output_path, "w") as output:
        app = subprocess.Popen([args.app, firmware, PROBE.path(args.home)], env=env, stdout=output,
                               stderr=subprocess.STDOUT)
    PROBE.output = output_path
    try:
        window_id = rw.find_window(rw.WINDOW_TITLE, process=app)
        walk(window_id, args.screenshots)
        check_serial_chips()
        check_failed_dfu_start(window_id, args.screenshots, output_path)
        # The three known cards (two units, one in DFU mode) at every size.
        ws.walk_pages(window_id, PROBE, args.screenshots, pages=[page for page in ws.PAGES if page[0] == "devices"])
    finally:
        app.kill()
        app.wait()

    with open(output_path, encoding="utf-8", errors="replace") as output:
        lines = output.read().splitlines()
    rw.fail_on_qml_output(lines)
    if not any(("Selected firmware: " + firmware) in line for line in lines):
        rw.fail("the firmware file was not taken with its space: " + firmware)
    return rw.verdict("devices window check", args.screenshots)


def shot(window_id, folder, name, predicate, what, timeout=rw.STEP_TIMEOUT_S):
    path = os.path.join(folder, name)

    def taken():
        rw.screenshot(window_id, path)
        image = rw.Image(path)
        return image if predicate(image) else None

    return rw.wait_for(taken, what, timeout)


def walk(window_id, folder):
    first = shot(window_id, folder, "00-first-frame.png",
                 lambda image: len(rw.find_entries(image)) == len(rw.ENTRIES), "the first frame",
                 rw.START_TIMEOUT_S)
    if first is None:
        return
    entry_y = rw.find_entries(first)[DEVICES_ENTRY]
    rw.click(window_id, 120, entry_y)
    rw.run("xdotool", "mousemove", "--window", window_id, str(rw.WINDOW_WIDTH - 20), "20")
    # The page is up once its "KNOWN DEVICES" heading is drawn.
    shot(window_id, folder, "01-devices.png",
         lambda image: any(rw.bright(image.pixel(x, y)) for x in range(*HEADING_X) for y in range(*HEADING_Y)),
         "the devices page")
    rw.click(window_id, *FIRST_CARD)
    # The selected card takes the accent border.
    shot(window_id, folder, "02-card-selected.png",
         lambda image: rw.close_to(image.pixel(rw.SIDEBAR_WIDTH + 24, FIRST_CARD[1]), (0xA8, 0x55, 0xF7), 40),
         "the card to show as selected")
    # The Update header sits at the bottom of the inspector: find its bright title.
    image = rw.Image(os.path.join(folder, "02-card-selected.png"))
    rows = [y for y in range(rw.WINDOW_HEIGHT - rw.STATUS_HEIGHT - 1, 60, -1)
            if any(rw.bright(image.pixel(x, y)) for x in range(PANEL_X - 100, PANEL_X))]
    if not rows:
        rw.fail("no Update header in the inspector")
        return
    rw.click(window_id, PANEL_X - 60, rows[0])
    rw.run("xdotool", "mousemove", "--window", window_id, str(rw.WINDOW_WIDTH - 20), "20")
    # Opened, the Update header (its pill on the right) moves up under the
    # collapsed information header, where the closed state has nothing drawn.
    shot(window_id, folder, "03-update-section.png",
         lambda image: any(rw.bright(image.pixel(x, y)) for x in range(*OPEN_UPDATE_PILL_X)
                           for y in range(*OPEN_UPDATE_HEADER_Y)),
         "the Update section to open")


def check_serial_chips():
    """The units' cards show their serials; the DFU card shows none for the boot
    loader's placeholder, which the DFU list itself treats as no serial."""
    names = ["%s/serialChipText" % card for card, _ in SERIAL_SHOWN]
    found = PROBE(*names)
    for (card, shown), name in zip(SERIAL_SHOWN, names):
        if bool(found.get(name)) != shown:
            rw.fail("%s: serial chip %s, expected %s" % (card, PROBE.why.get(name), "shown" if shown else "none"))


def open_update(window_id, folder, card):
    """Selects the card and opens its Update section; returns the point on the
    Start button's own fill (left of its label) when the button is enabled."""
    box = PROBE(card).get(card)
    if not box:
        rw.fail("failed DFU start: no card %s (%s)" % (card, PROBE.why.get(card)))
        return None
    rw.click(window_id, box[0] + 40, box[1] + 20)
    rw.park_pointer(window_id)
    time.sleep(SETTLE_S)
    # Another unit's inspector opens on its information: then open its Update section.
    if not PROBE("startUpdateButton").get("startUpdateButton"):
        section = rw.wait_for(lambda: PROBE("updateSection").get("updateSection"), "the Update section")
        if not section:
            return None
        rw.click(window_id, section[0] + section[2] // 2, section[1] + rw.SECTION_HEADER_HALF)
        rw.park_pointer(window_id)
    button = rw.wait_for(lambda: PROBE("startUpdateButton").get("startUpdateButton"), "the Start button")
    if not button:
        return None
    time.sleep(SETTLE_S)
    fill = (button[0] + START_FILL_INSET, button[1] + button[3] // 2)
    path = os.path.join(folder, "04-%s-update.png" % card)
    rw.screenshot(window_id, path)
    return fill if rw.close_to(rw.Image(path).pixel(*fill), rw.ACCENT, ENABLED_TOLERANCE) else None


def check_failed_dfu_start(window_id, folder, output_path):
    """The unit on port B (the one the page lets update; the cards' order follows
    the handshakes) never enters DFU mode once the update starts: its panel stays,
    and its update status says so in red."""
    fill = next((point for point in (open_update(window_id, folder, card) for card in UNIT_CARDS) if point), None)
    if not fill:
        rw.fail("failed DFU start: neither unit offers an enabled Start button")
        return
    rw.click(window_id, *fill)
    rw.park_pointer(window_id)
    # The registry lists 6.3.8 alone for this application: the start of 6.4.0 asks first.
    answer = rw.wait_for(lambda: PROBE("flashAnywayButton").get("flashAnywayButton"),
                         "the question before firmware the registry does not list")
    if not answer:
        return
    time.sleep(SETTLE_S)
    rw.screenshot(window_id, os.path.join(folder, "04-unlisted-firmware-question.png"))
    rw.click(window_id, answer[0] + answer[2] // 2, answer[1] + answer[3] // 2)
    rw.park_pointer(window_id)
    if not rw.wait_for(lambda: any(DFU_TIMEOUT_LINE in line for line in rw.read_lines(output_path)),
                       "the DFU entry to time out", DFU_WAIT_S):
        return
    found = PROBE("updateStatusText", "placeholderText")
    if found.get("placeholderText"):
        rw.fail("failed DFU start: the inspector fell back to its placeholder")
    status = found.get("updateStatusText")
    if not status:
        rw.fail("failed DFU start: the update status is %s" % PROBE.why.get("updateStatusText"))
        return
    left, top, width, height = status

    def red_pixels(image):
        return sum(1 for y in range(top, top + height) for x in range(left, left + width)
                   if rw.close_to(image.pixel(x, y), FAILURE_RED, FAILURE_TOLERANCE))
    if shot(window_id, folder, "05-dfu-start-failed.png", lambda image: red_pixels(image) >= FAILURE_MIN_PIXELS,
            "the update status to show the failure in red"):
        print("failed DFU start: the update status shows the failure in red", flush=True)


if __name__ == "__main__":
    sys.exit(main())
