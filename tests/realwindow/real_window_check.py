#!/usr/bin/env python3
"""The built application in a real window: clicks every sidebar entry, saves one
screenshot per page, probes colours the style fixes, then closes the window.

Runs inside an X server (xvfb-run); needs xdotool, ImageMagick's import/convert
and, for the close request, openbox.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

WINDOW_TITLE = "Talvix Link"
WINDOW_WIDTH, WINDOW_HEIGHT = 1280, 800
# Visible sidebar entries from top to bottom, as the user sees them.
ENTRIES = ["bridge", "kalder", "devices", "ableton", "protools", "logicpro",
           "reaper", "bitwig", "qlab", "cubase", "settings"]

# Style values (AppStyle) and the layout's fixed fills.
BG_START = (0x13, 0x0F, 0x25)
BG_MID = (0x25, 0x1B, 0x42)
BG_END = (0x3B, 0x21, 0x66)
TEXT_PRIMARY = (0xF8, 0xFA, 0xFC)
TEXT_SECONDARY = (0x94, 0xA3, 0xB8)
GLASS_WASH = ((255, 255, 255), 0.05)
SIDEBAR_FILL = ((0, 0, 0), 0.1)
GLASS_HIGHLIGHT = ((255, 255, 255), 0.05)
SIDEBAR_WIDTH, STATUS_HEIGHT, SIDEBAR_MARGIN = 240, 40, 30
# Columns of the sidebar: section headings start at the margin, entry icons 12 px in.
HEADING_BAND = (SIDEBAR_MARGIN, SIDEBAR_MARGIN + 8)
ICON_BAND = (SIDEBAR_MARGIN + 14, SIDEBAR_MARGIN + 30)
ICON_MIN_ROWS = 12
ICON_MAX_GAP_ROWS = 4
# A point on an entry's background, right of its label, left of its badge.
FILL_PROBE_X = 160
COLOUR_TOLERANCE = 4
STEP_TIMEOUT_S = 15.0
POLL_S = 0.1

failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message, flush=True)


def run(*args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def screenshot(window_id, path):
    run("import", "-window", window_id, path)


def read_pixels(path):
    """Returns (width, height, rgb bytes) of a PNG through ImageMagick's PPM output."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                          capture_output=True).stdout
    fields, index = [], 0
    while len(fields) < 4:
        while data[index:index + 1].isspace():
            index += 1
        start = index
        while not data[index:index + 1].isspace():
            index += 1
        fields.append(data[start:index])
    index += 1
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[index:index + width * height * 3]


class Image:
    def __init__(self, path):
        self.width, self.height, self.rgb = read_pixels(path)

    def pixel(self, x, y):
        offset = (y * self.width + x) * 3
        return tuple(self.rgb[offset:offset + 3])


def over(base, layer):
    colour, alpha = layer
    return tuple(b * (1 - alpha) + c * alpha for b, c in zip(base, colour))


def gradient(y, height):
    t = (y + 0.5) / height
    if t <= 0.5:
        a, b, f = BG_START, BG_MID, t / 0.5
    else:
        a, b, f = BG_MID, BG_END, (t - 0.5) / 0.5
    return tuple(ca + (cb - ca) * f for ca, cb in zip(a, b))


def close_to(actual, expected, tolerance=COLOUR_TOLERANCE):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


def bright(pixel):
    # Text and icon colours are light grey to white; every fill of the window is
    # purple or darker, with little green in it.
    return pixel[1] > 90


def find_entries(image):
    """Centres of the sidebar entries: spans of icon rows that no heading shares.
    An icon may have small gaps between its parts; a span bridges them."""
    rows = [y for y in range(image.height - STATUS_HEIGHT)
            if any(bright(image.pixel(x, y)) for x in range(*ICON_BAND))
            and not any(bright(image.pixel(x, y)) for x in range(*HEADING_BAND))]
    spans = []
    for y in rows:
        if spans and y - spans[-1][1] <= ICON_MAX_GAP_ROWS:
            spans[-1][1] = y
        else:
            spans.append([y, y])
    return [(top + bottom) // 2 for top, bottom in spans if bottom - top + 1 >= ICON_MIN_ROWS]


def wait_for(predicate, what):
    deadline = time.monotonic() + STEP_TIMEOUT_S
    while time.monotonic() < deadline:
        result = predicate()
        if result:
            return result
        time.sleep(POLL_S)
    fail("timed out waiting for " + what)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--home", required=True)
    parser.add_argument("--pad-panel", help="the pad editor's own window program")
    parser.add_argument("--pad-panel-qml", help="the window it shows")
    args = parser.parse_args()

    shutil.rmtree(args.home, ignore_errors=True)
    os.makedirs(os.path.join(args.home, "run"), mode=0o700)
    shutil.rmtree(args.screenshots, ignore_errors=True)
    os.makedirs(args.screenshots)

    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)
    env.update({
        "QT_QPA_PLATFORM": "xcb",
        # The scene graph's software renderer: what a machine without GPU draws with.
        "QT_QUICK_BACKEND": "software",
        "QT_XCB_GL_INTEGRATION": "none",
        "HOME": args.home,
        "XDG_RUNTIME_DIR": os.path.join(args.home, "run"),
        "XDG_CONFIG_HOME": os.path.join(args.home, "config"),
        "XDG_DATA_HOME": os.path.join(args.home, "data"),
        "XDG_CACHE_HOME": os.path.join(args.home, "cache"),
    })

    window_manager = None
    if shutil.which("openbox"):
        window_manager = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
    stderr_path = os.path.join(args.screenshots, "stderr.txt")
    with open(stderr_path, "w") as stderr_file:
        app = subprocess.Popen([args.app], env=env, stdout=stderr_file, stderr=subprocess.STDOUT)
    try:
        window_id = run("xdotool", "search", "--sync", "--onlyvisible", "--name",
                        "^" + WINDOW_TITLE + "$").split()[0]
        check_window(app, window_id, args.screenshots)
        close_window(app, window_id, window_manager is not None)
        if args.pad_panel:
            check_pad_panel(args.pad_panel, args.pad_panel_qml, env, args.screenshots)
    finally:
        if app.poll() is None:
            app.kill()
        if window_manager:
            window_manager.terminate()

    check_logs(args.home, stderr_path)
    check_clean_exit(args.home)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("real window check passed; screenshots in", args.screenshots)
    return 0


def check_window(app, window_id, folder):
    shot = os.path.join(folder, "00-first-frame.png")

    def drawn():
        screenshot(window_id, shot)
        image = Image(shot)
        # The sidebar draws its entries only once the scene has rendered.
        return image if len(find_entries(image)) == len(ENTRIES) else None

    image = wait_for(drawn, "the first frame with every sidebar entry")
    if image is None:
        return
    if (image.width, image.height) != (WINDOW_WIDTH, WINDOW_HEIGHT):
        fail("window is %dx%d" % (image.width, image.height))
    centres = find_entries(image)
    probe_background(image)

    for index, (name, y) in enumerate(zip(ENTRIES, centres)):
        run("xdotool", "mousemove", "--window", window_id, "120", str(y), "click", "1")
        path = os.path.join(folder, "%02d-%s.png" % (index + 1, name))
        # Move away so the hover highlight does not mix into the active fill.
        run("xdotool", "mousemove", "--window", window_id, str(WINDOW_WIDTH - 20), "20")

        def still_active(shot_image):
            return [other_name for other_name, other_y in zip(ENTRIES, centres)
                    if other_name != name and is_active(shot_image, other_y)]

        # The entries fade between states: the frame that counts is the one where the
        # clicked entry is active and the one before it has faded out.
        def only_active_shown():
            screenshot(window_id, path)
            shot_image = Image(path)
            return shot_image if is_active(shot_image, y) and not still_active(shot_image) else None

        shot_image = wait_for(only_active_shown, "the %s entry to become the only active one" % name)
        if app.poll() is not None:
            fail("the application ended after clicking %s (exit %s)" % (name, app.returncode))
            return
        if shot_image is None:
            last = Image(path)
            for other_name in still_active(last):
                fail("%s still looks active after clicking %s" % (other_name, name))
            continue
        check_tint(shot_image, y, centres[(index + 1) % len(centres)], name)


def sidebar_colour(y, highlighted):
    colour = over(over(gradient(y, WINDOW_HEIGHT), GLASS_WASH), SIDEBAR_FILL)
    return over(colour, GLASS_HIGHLIGHT) if highlighted else colour


def is_active(image, y):
    return close_to(image.pixel(FILL_PROBE_X, y), sidebar_colour(y, True), 2)


def probe_background(image):
    for y in (2, WINDOW_HEIGHT - STATUS_HEIGHT - 3):
        x = WINDOW_WIDTH - 40
        expected = over(gradient(y, WINDOW_HEIGHT), GLASS_WASH)
        actual = image.pixel(x, y)
        if not close_to(actual, expected):
            fail("background at y=%d is %s, expected about %s" % (y, actual, tuple(round(c) for c in expected)))
        else:
            print("background at y=%d: %s" % (y, actual))


def brightest_icon_pixel(image, y):
    half = 10
    pixels = [image.pixel(x, yy) for x in range(*ICON_BAND) for yy in range(y - half, y + half)]
    return max(pixels, key=sum)


def check_tint(image, active_y, inactive_y, name):
    active_icon = brightest_icon_pixel(image, active_y)
    inactive_icon = brightest_icon_pixel(image, inactive_y)
    if not close_to(active_icon, TEXT_PRIMARY, 8):
        fail("%s icon drawn in %s, not the primary text colour" % (name, active_icon))
    if not close_to(inactive_icon, TEXT_SECONDARY, 8):
        fail("inactive icon below %s drawn in %s, not the secondary text colour" % (name, inactive_icon))


def close_window(app, window_id, have_window_manager):
    if not have_window_manager:
        fail("no window manager to send the close request")
        return
    run("xdotool", "windowactivate", "--sync", window_id)
    run("xdotool", "key", "--clearmodifiers", "alt+F4")
    try:
        code = app.wait(timeout=STEP_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        fail("closing the window did not end the application")
        return
    if code != 0:
        fail("the application ended with exit code %d" % code)


# Warnings every run here gives: no update servers are configured on a test
# machine, and this check runs without a tray host.
EXPECTED_WARNINGS = (
    "Downloads are not configured",
    "Compatibility registry cloud fetch failed",
    "System tray not available on this system",
)


def check_logs(home, stderr_path):
    log_path = os.path.join(home, "data", "Talvix Controllers", "TalvixLink", "talvix_link.log")
    if not os.path.exists(log_path):
        fail("no log file at " + log_path)
        return
    with open(log_path, encoding="utf-8", errors="replace") as log:
        lines = log.read().splitlines()
    with open(stderr_path, encoding="utf-8", errors="replace") as stderr_file:
        lines += stderr_file.read().splitlines()
    bad = [line for line in lines
           # The views' own console lines at debug level are expected; QML warnings are not.
           if ("qrc:/" in line or ("<qml>" in line and "[debug]" not in line) or "[warn]" in line
               or "[error]" in line or "[fatal]" in line)
           and not ("[warn]" in line and any(expected in line for expected in EXPECTED_WARNINGS))]
    for line in bad:
        fail("log: " + line)


def check_clean_exit(home):
    path = os.path.join(home, "config", "Talvix Controllers", "TalvixLink.conf")
    text = open(path).read() if os.path.exists(path) else ""
    section = text.split("[app]", 1)[1] if "[app]" in text else ""
    if "cleanExit=true" not in section:
        fail("app/cleanExit is not true after closing (settings: %r)" % text)


PAD_PANEL_TITLE = "Talvix Pad Panel Check"


def check_pad_panel(program, qml, env, folder):
    """The pad editor in its own window: as loaded, with the colour pop-up open,
    and with the trigger on and the short press in MIDI mode."""
    stderr_path = os.path.join(folder, "pad-panel-stderr.txt")
    with open(stderr_path, "w") as stderr_file:
        panel = subprocess.Popen([program, qml], env=env, stdout=subprocess.PIPE, stderr=stderr_file, text=True)
    try:
        centres = {}
        for line in panel.stdout:
            words = line.split()
            if words == ["ready"]:
                break
            if len(words) == 3:
                centres[words[0]] = (words[1], words[2])
        if set(centres) != {"colorIndicator", "onArea", "shortPressMidiCheckbox"}:
            fail("the pad panel window reported %r" % centres)
            return
        window_id = run("xdotool", "search", "--sync", "--onlyvisible", "--name",
                        "^" + PAD_PANEL_TITLE + "$").split()[0]
        run("xdotool", "windowactivate", "--sync", window_id)

        def shot(name, settle_s=0.5):
            # Slide and fade animations last at most 250 ms.
            time.sleep(settle_s)
            screenshot(window_id, os.path.join(folder, name))

        shot("pad-panel-loaded.png")
        run("xdotool", "mousemove", "--window", window_id, *centres["colorIndicator"], "click", "1")
        shot("pad-panel-colour-popup.png")
        run("xdotool", "key", "--clearmodifiers", "Escape")
        run("xdotool", "mousemove", "--window", window_id, *centres["onArea"], "click", "1")
        run("xdotool", "mousemove", "--window", window_id, *centres["shortPressMidiCheckbox"], "click", "1")
        shot("pad-panel-midi.png")
        if panel.poll() is not None:
            fail("the pad panel window ended (exit %s)" % panel.returncode)
    finally:
        if panel.poll() is None:
            panel.kill()
        panel.wait()
    with open(stderr_path, encoding="utf-8", errors="replace") as stderr_file:
        for line in stderr_file.read().splitlines():
            if not line.startswith(("[debug]", "[info]")):
                fail("pad panel log: " + line)


if __name__ == "__main__":
    sys.exit(main())
