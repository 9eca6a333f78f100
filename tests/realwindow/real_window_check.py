#!/usr/bin/env python3
"""The built application in a real window: clicks every sidebar entry, saves one
screenshot per page, probes colours the style fixes, scrolls Settings to its end,
shrinks the window to its minimum size, chooses each DAW on the bridge page (its
icons, the marker pop-up's rows), then closes the window. Then the pad editor
and the layout on stand-in services, each in a window of its own, the latter
walked through states that once misled or were hard to read.

About 35 s alone: three windows brought up in turn, each photograph taken once
the window is still.

Runs inside an X server (run_in_xvfb.py); needs xdotool, ImageMagick's import/convert
and, for the close request, openbox.
"""
import argparse
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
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
# The status bar's controller dot: grey while no unit is connected, 8 px at the left margin.
STATUS_DOT_GREY = (0x9E, 0x9E, 0x9E)
STATUS_DOT_BAND = (30, 40)
STATUS_BAND = (WINDOW_HEIGHT - STATUS_HEIGHT, WINDOW_HEIGHT)
# The settings page's "Licence" button, centre, in window coordinates.
LICENCE_BUTTON = (SIDEBAR_WIDTH + 380, 330)
# The pop-up's title "Licence" stands where the page shows only its background:
# 720 × 660 centred on the page, the title 20 px inside its corner.
LICENCE_TITLE_BAND = ((SIDEBAR_WIDTH + (WINDOW_WIDTH - SIDEBAR_WIDTH - 720) // 2 + 20,
                       SIDEBAR_WIDTH + (WINDOW_WIDTH - SIDEBAR_WIDTH - 720) // 2 + 100),
                      ((WINDOW_HEIGHT - STATUS_HEIGHT - 660) // 2 + 20, (WINDOW_HEIGHT - STATUS_HEIGHT - 660) // 2 + 45))
LICENCE_TITLE_MIN_PIXELS = 30
# Every step polls for what it waits for, so the limit costs a passing run
# nothing; it only has to hold when the suite shares two busy cores.
STEP_TIMEOUT_S = 60.0
# A start under a fully loaded machine takes far longer than a step.
START_TIMEOUT_S = 60.0
# No single xdotool or ImageMagick call may hold the check: a hang becomes a
# failure with a message rather than the test runner's silent kill.
COMMAND_TIMEOUT_S = 30.0
POLL_S = 0.1

failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message, flush=True)


def run(*args, **kwargs):
    kwargs.setdefault("timeout", COMMAND_TIMEOUT_S)
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def find_window(title, timeout=START_TIMEOUT_S, process=None):
    """The first visible window with this exact title, polled: `xdotool search
    --sync` waits without any limit. Gives up at once when `process` ends first."""
    def search():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"],
                               capture_output=True, text=True, timeout=COMMAND_TIMEOUT_S).stdout.split()
        return found[0] if found else None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        window_id = search()
        if window_id:
            return window_id
        if process is not None and process.poll() is not None:
            raise RuntimeError("the program ended (exit %s) before a window titled %r showed"
                               % (process.returncode, title))
        time.sleep(POLL_S)
    raise RuntimeError("no visible window titled %r within %.0f s" % (title, timeout))


def activate(window_id):
    """Asks the window manager to activate the window and waits, within a limit,
    until it is active; `windowactivate --sync` can wait forever on a busy machine.
    A refused request (the window manager still busy with the window) is sent again."""
    deadline = time.monotonic() + STEP_TIMEOUT_S
    while True:
        try:
            run("xdotool", "windowactivate", window_id)
            break
        except subprocess.CalledProcessError as refused:
            if time.monotonic() >= deadline:
                print("xdotool windowactivate: %s" % refused.stderr.strip(), flush=True)
                raise
            time.sleep(POLL_S)

    def active():
        out = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True,
                             timeout=COMMAND_TIMEOUT_S).stdout.strip()
        return out == window_id
    while time.monotonic() < deadline:
        if active():
            return True
        time.sleep(POLL_S)
    print("note: window %s not reported active; sending input anyway" % window_id, flush=True)
    return False


def window_check_args():
    """The arguments of a window program's check (--app, --screenshots, --home),
    with its home and its screenshot folder made fresh."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--home", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.home, ignore_errors=True)
    os.makedirs(os.path.join(args.home, "run"), mode=0o700)
    shutil.rmtree(args.screenshots, ignore_errors=True)
    os.makedirs(args.screenshots)
    return args


def private_folders(home):
    """Settings, data, cache and TMPDIR below the check's own home. Without them a
    window program shares the test run's settings with every other test, and a
    test that ended without a clean exit makes it open on the crash notice."""
    os.makedirs(os.path.join(home, "tmp"), mode=0o700, exist_ok=True)
    return {
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "TMPDIR": os.path.join(home, "tmp"),
    }


def screenshot(window_id, path):
    run("import", "-window", window_id, path)


def click(window_id, x, y):
    run("xdotool", "mousemove", "--window", window_id, str(x), str(y), "click", "1")


def park_pointer(window_id):
    """Moves the pointer off every control, so that no hover shows in a photograph."""
    run("xdotool", "mousemove", "--window", window_id, str(WINDOW_WIDTH - 20), "20")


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


# An icon on a dark surface counts as drawn when its pixels stand out from the
# surface by this much (sum over the channels), and as readable when their mean
# luminance is this much above the surface's: black artwork left untinted fails.
ICON_PIXEL_CONTRAST = 90
ICON_MIN_PIXELS = 20
ICON_MIN_LUMINANCE_GAIN = 60
ICON_SURFACE_RING = 2
ICON_MIN_CUT_OUT_RUNS = 3
ACCENT = (0xA8, 0x55, 0xF7)
ACCENT_TOLERANCE = 60
# A status dot's green: its green channel leads red and blue by at least this much.
STATUS_GREEN_LEAD = (40, 20)


def luminance(pixel):
    r, g, b = pixel
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def surface_colour(image, box, ring=ICON_SURFACE_RING):
    """The commonest colour of a ring just outside the box: the surface an icon
    stands on (its artwork may reach the box's own edges)."""
    left, top, right, bottom = box[0] - ring, box[1] - ring, box[2] + ring, box[3] + ring
    counts = {}
    edge = [(x, y) for x in range(left, right) for y in (top, bottom - 1)]
    edge += [(x, y) for y in range(top, bottom) for x in (left, right - 1)]
    for x, y in edge:
        counts[image.pixel(x, y)] = counts.get(image.pixel(x, y), 0) + 1
    return max(counts, key=counts.get)


def icon_pixels(image, box, surface):
    """The pixels of the box that differ from the surface: the icon's, less the
    status colours (green dots, accent frames) that may share the box."""
    left, top, right, bottom = box
    found = []
    for y in range(top, bottom):
        for x in range(left, right):
            p = image.pixel(x, y)
            if sum(abs(a - b) for a, b in zip(p, surface)) < ICON_PIXEL_CONTRAST:
                continue
            if p[1] > p[0] + STATUS_GREEN_LEAD[0] and p[1] > p[2] + STATUS_GREEN_LEAD[1]:
                continue
            if close_to(p, ACCENT, ACCENT_TOLERANCE):
                continue
            found.append(p)
    return found


def check_icon_readable(image, box, what):
    """Fails when the icon in the box is missing or drawn near-black on its dark
    surface; returns the mean luminance of its pixels."""
    surface = surface_colour(image, box)
    pixels = icon_pixels(image, box, surface)
    if len(pixels) < ICON_MIN_PIXELS:
        fail("%s: no icon drawn in %s (surface %s)" % (what, box, surface))
        return None
    mean = sum(luminance(p) for p in pixels) / len(pixels)
    if mean < luminance(surface) + ICON_MIN_LUMINANCE_GAIN:
        fail("%s: icon drawn near-black (mean luminance %.0f on a surface of %.0f, %d pixels)"
             % (what, mean, luminance(surface), len(pixels)))
    else:
        print("%s: icon mean luminance %.0f on a surface of %.0f (%d pixels)"
              % (what, mean, luminance(surface), len(pixels)), flush=True)
    return mean


def check_cut_outs(image, box, what, y=None):
    """An icon with inner details keeps them when tinted (the Logic icon's bars
    cut out of its disc, the devices icon's dot): the row through them, by
    default its middle, crosses the lit artwork in several runs, a filled shape in fewer."""
    left, top, right, bottom = box
    y = (top + bottom) // 2 if y is None else y
    lit = luminance(surface_colour(image, box)) + ICON_MIN_LUMINANCE_GAIN
    row = "".join("#" if luminance(image.pixel(x, y)) > lit else "." for x in range(left, right))
    runs = len([run for run in row.split(".") if run])
    if runs < ICON_MIN_CUT_OUT_RUNS:
        fail("%s: drawn without its inner details (%d lit run(s) across row %d: %s)" % (what, runs, y, row))
    else:
        print("%s: %d lit runs across row %d" % (what, runs, y), flush=True)


def read_lines(path):
    with open(path, encoding="utf-8", errors="replace") as output:
        return output.read().splitlines()


def fail_on_qml_output(lines):
    """A QML warning or error in a program's output fails the check."""
    for line in lines:
        if "qrc:/" in line or "<qml>" in line:
            fail("output: " + line)


def verdict(what, screenshots):
    """The exit code of a check: 1 with its failures counted, else 0."""
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("%s passed; screenshots in" % what, screenshots)
    return 0


class Probe:
    """Asks the window program where named items stand (see its GeometryProbe).
    An item not shown maps to None, and why ("missing" or "hidden") to why[name]."""
    output = None
    why = {}
    request = 0

    def path(self, home):
        self.file = os.path.join(home, "probe.txt")
        return self.file

    def __call__(self, *names):
        self.request += 1
        request = str(self.request)
        with open(self.file, "w") as out:
            out.write("\n".join((request,) + names) + "\n")

        def answered():
            found = {}
            for line in read_lines(self.output):
                words = line.split()
                if len(words) >= 4 and words[:2] == ["geometry", request] and words[2] in names:
                    shown = len(words) == 7
                    found[words[2]] = tuple(int(w) for w in words[3:7]) if shown else None
                    self.why[words[2]] = "shown" if shown else words[3]
            return found if len(found) == len(names) else None
        found = wait_for(answered, "the geometry of " + ", ".join(names))
        return found or {}

    def covered(self, name):
        """The controls under the named item that a press where they are drawn
        does not reach: [fault, ...], or None without an answer."""
        self.request += 1
        request = str(self.request)
        with open(self.file, "w") as out:
            out.write(request + "\n@covered " + name + "\n")

        def answered():
            faults = []
            for line in read_lines(self.output):
                words = line.split(" ", 2)
                if len(words) < 3 or words[:2] != ["covered", request]:
                    continue
                if words[2].startswith("end "):
                    return (faults,)
                faults.append(words[2])
            return None
        found = wait_for(answered, "the covered controls of " + name)
        return found[0] if found else None

    def layout(self):
        """The window's layout faults and its size as the program sees it:
        ([fault, ...], (width, height)), or ([], None) without an answer."""
        self.request += 1
        request = str(self.request)
        with open(self.file, "w") as out:
            out.write(request + "\n@layout\n")

        def answered():
            faults = []
            for line in read_lines(self.output):
                words = line.split(" ", 2)
                if len(words) < 3 or words[:2] != ["layout", request]:
                    continue
                end = words[2].split()
                if end[0] == "end" and len(end) == 3:
                    width, height = end[2].split("x")
                    return faults, (int(width), int(height))
                faults.append(words[2])
            return None
        return wait_for(answered, "the layout faults") or ([], None)


def wait_for(predicate, what, timeout=STEP_TIMEOUT_S):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = predicate()
        if result:
            return result
        time.sleep(POLL_S)
    fail("timed out waiting for " + what)
    return None


# Installed DAWs, Reaper scripts and the Bitwig extension in the check's HOME,
# so the DAW pages show cards and rows; the scan searches ~/Applications.
FAKE_BUNDLES = [("Ableton Live 12 Suite.app", "12.1"), ("Pro Tools.app", "2024.6"),
                ("Logic Pro.app", "11.0"), ("REAPER.app", "7.2"), ("QLab 5.app", "5.4"),
                ("Bitwig Studio.app", "5.2"), ("Cubase 13.app", "13.0")]
ABLETON_SCRIPTS = "Contents/App-Resources/MIDI Remote Scripts"
REAPER_SCRIPTS = {"Kalder_Markers": "1.0.0", "Kalder_Transport": "1.1.0"}
BITWIG_FOLDER = "Documents/Bitwig Studio/Extensions/Talvix Controllers"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def seed_daw_tree(home):
    apps = os.path.join(home, "Applications")
    for name, version in FAKE_BUNDLES:
        write(os.path.join(apps, name, "Contents", "Info.plist"),
              '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
              "<key>CFBundleVersion</key><string>%s</string></dict></plist>\n" % version)
    write(os.path.join(apps, FAKE_BUNDLES[0][0], ABLETON_SCRIPTS, "Kalder2_Master", "version.txt"),
          "version 3.1.7\n")
    reaper = os.path.join(home, "REAPER", "Scripts")
    for name, version in REAPER_SCRIPTS.items():
        write(os.path.join(reaper, name, "config.lua"), 'config.SCRIPT_VERSION = "%s"\n' % version)
    write(os.path.join(home, "config", "Talvix Controllers", "TalvixLink.conf"),
          "[reaper]\nscriptFolder=%s\n" % reaper)
    staging = os.path.join(home, "bitwig-staging")
    write(os.path.join(staging, "META-INF", "MANIFEST.MF"),
          "Manifest-Version: 1.0\nImplementation-Version: 1.0.0\n")
    bitwig = os.path.join(home, BITWIG_FOLDER)
    os.makedirs(bitwig, exist_ok=True)
    subprocess.run(["zip", "-q", "-r", os.path.join(bitwig, "Kalder.bwextension"), "META-INF"],
                   cwd=staging, check=True)
    shutil.rmtree(staging)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--home", required=True)
    parser.add_argument("--pad-panel", help="the pad editor's own window program")
    parser.add_argument("--pad-panel-qml", help="the window it shows")
    parser.add_argument("--states-qml", help="the layout walked through its states, shown by the same program")
    parser.add_argument("--screen-states-qml",
                        help="the application window walked through its crowded states, shown by the same program")
    args = parser.parse_args()

    shutil.rmtree(args.home, ignore_errors=True)
    os.makedirs(os.path.join(args.home, "run"), mode=0o700)
    os.makedirs(os.path.join(args.home, "tmp"), mode=0o700)
    seed_daw_tree(args.home)
    # The other window checks keep their shots in folders below this one: clear only our own.
    os.makedirs(args.screenshots, exist_ok=True)
    for name in os.listdir(args.screenshots):
        path = os.path.join(args.screenshots, name)
        if os.path.isfile(path):
            os.remove(path)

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
        # The single-instance key lives below TMPDIR: a TalvixLink running elsewhere
        # on this machine (another checkout's check, the user's own) must not turn
        # this start into a second instance that exits at once.
        "TMPDIR": os.path.join(args.home, "tmp"),
    })

    window_manager = None
    wm_log = open(os.path.join(args.screenshots, "openbox.txt"), "w")

    def start_window_manager():
        return subprocess.Popen(["openbox"], env=env, stdout=wm_log, stderr=subprocess.STDOUT)
    if shutil.which("openbox"):
        window_manager = start_window_manager()
    stderr_path = os.path.join(args.screenshots, "stderr.txt")
    with open(stderr_path, "w") as stderr_file:
        app = subprocess.Popen([args.app], env=env, stdout=stderr_file, stderr=subprocess.STDOUT)
    try:
        window_id = find_window(WINDOW_TITLE, process=app)
        check_window(app, window_id, args.screenshots)
        check_bridge_page(app, window_id, args.screenshots)
        # The close request goes through the window manager; on two busy cores it
        # has been seen gone by now (see openbox.txt), so it is started again.
        if window_manager is not None and window_manager.poll() is not None:
            print("note: the window manager ended (exit %s); started again" % window_manager.returncode,
                  flush=True)
            window_manager = start_window_manager()
        close_window(app, window_id, window_manager is not None)
        if args.pad_panel:
            check_pad_panel(args.pad_panel, args.pad_panel_qml, env, args.screenshots)
        if args.pad_panel and args.states_qml:
            check_states_window(args.pad_panel, args.states_qml, env, args.screenshots)
        if args.pad_panel and args.screen_states_qml:
            check_screen_states_window(args.pad_panel, args.screen_states_qml, env, args.screenshots, args.home)
            check_screen_states_window(args.pad_panel, args.screen_states_qml, env, args.screenshots, args.home,
                                       scaled=True)
    finally:
        if app.poll() is None:
            app.kill()
        if window_manager:
            window_manager.terminate()
        wm_log.close()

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

    # The first frame waits for the whole start, services and scene graph included.
    image = wait_for(drawn, "the first frame with every sidebar entry", START_TIMEOUT_S)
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
    # The devices icon's dot stands apart from its frame, a few rows below its centre.
    devices = centres[ENTRIES.index("devices")]
    check_cut_outs(Image(os.path.join(folder, "%02d-devices.png" % (ENTRIES.index("devices") + 1))),
                   (SIDEBAR_ICON_X[0], devices - SIDEBAR_ICON_HALF, SIDEBAR_ICON_X[1], devices + SIDEBAR_ICON_HALF),
                   "sidebar, devices icon", devices + DEVICES_DOT_BELOW_CENTRE)
    # The last entry is the settings page, which is still showing.
    check_status_dot(Image(os.path.join(folder, "%02d-%s.png" % (len(ENTRIES), ENTRIES[-1]))))
    check_licence_popup(window_id, folder)
    check_settings_scrolled_to_end(window_id, folder)
    check_minimum_size(window_id, folder)


SCROLL_POINT = (SIDEBAR_WIDTH + 400, 400)
# An inspector section's header: a click this far below the section's top opens it.
SECTION_HEADER_HALF = 22
# The sidebar's icons: their columns, half their height, and the row of the
# devices icon's dot below its centre.
SIDEBAR_ICON_X = (38, 66)
SIDEBAR_ICON_HALF = 10
DEVICES_DOT_BELOW_CENTRE = 6
# A sidebar entry's row reaches this far below its centre.
ENTRY_HALF_HEIGHT = 20
SCROLL_CLICKS = 25
# The settings page's scroll area: 30 px in from the page below its 60 px top bar.
SETTINGS_AREA = (SIDEBAR_WIDTH + 30, 60 + 30, WINDOW_WIDTH - 30, WINDOW_HEIGHT - STATUS_HEIGHT - 30)
# The style's scroll bar handle: a light grey at most this wide, drawn this far
# in from the bar's edges; the check looks for it this far in from the area's edge.
SCROLL_HANDLE_GREY = (155, 152, 163)
SCROLL_HANDLE_MAX_WIDTH = 12
SCROLL_BAR_PADDING = 2
SCROLL_BAR_STRIP = 20
SCROLL_HANDLE_MIN_ROWS = 30
# Share of the handle's rows where the bar's left padding shows the page, as beyond the bar.
SCROLL_GAP_MIN_SHARE = 0.9
# The page is one colour across a row there; a glass panel's fill differs from it by a few steps only.
SCROLL_GAP_TOLERANCE = 1


def wait_until_still(window_id, folder, what):
    """Waits until two shots a moment apart are the same: a press on a list that is
    still gliding after the wheel stops the glide instead of starting a drag."""
    path = os.path.join(folder, ".still.png")
    previous = []

    def still():
        screenshot(window_id, path)
        with open(path, "rb") as image:
            data = image.read()
        same = bool(previous) and previous[-1] == data
        previous[:] = [data]
        return same
    wait_for(still, what)
    if os.path.exists(path):
        os.remove(path)


def scroll_to_end(window_id, point, folder, clicks=SCROLL_CLICKS):
    """Turns the wheel over the point more than the area needs, and waits for it to rest."""
    for _ in range(clicks):
        run("xdotool", "mousemove", "--window", window_id, str(point[0]), str(point[1]), "click", "5")
    run("xdotool", "mousemove", "--window", window_id, str(WINDOW_WIDTH - 20), "20")
    wait_until_still(window_id, folder, "the scrolled area to come to rest")


def check_room_for_bar(image, box, what):
    """The scroll area in the box (left, top, right, bottom) draws its vertical bar
    beside its content, not over it: left of the handle, inside the bar, the page
    shows as it does right of the handle, on nearly every row the handle spans."""
    left, top, right, bottom = box
    columns = [x for x in range(right - SCROLL_BAR_STRIP, right)
               if sum(1 for y in range(top, bottom)
                      if close_to(image.pixel(x, y), SCROLL_HANDLE_GREY, 12)) >= SCROLL_HANDLE_MIN_ROWS]
    if not columns or columns[-1] - columns[0] >= SCROLL_HANDLE_MAX_WIDTH:
        fail("%s: no scroll bar drawn at the area's right edge %s" % (what, box))
        return
    handle_left, handle_right = columns[0], columns[-1]
    rows = [y for y in range(top, bottom) if close_to(image.pixel(handle_left, y), SCROLL_HANDLE_GREY, 12)]
    inside, beyond = handle_left - 1, handle_right + 1 + SCROLL_BAR_PADDING
    clear = sum(1 for y in rows if close_to(image.pixel(inside, y), image.pixel(beyond, y), SCROLL_GAP_TOLERANCE))
    if clear < SCROLL_GAP_MIN_SHARE * len(rows):
        fail("%s: content runs under the scroll bar (page beside the handle on %d of %d rows)"
             % (what, clear, len(rows)))
    else:
        print("%s: scroll bar in columns %d-%d beside the content" % (what, handle_left, handle_right), flush=True)


def check_settings_scrolled_to_end(window_id, folder):
    """The settings page at its end: the panels' right borders stop short of the bar."""
    scroll_to_end(window_id, SCROLL_POINT, folder)
    path = os.path.join(folder, "settings-end.png")
    screenshot(window_id, path)
    check_room_for_bar(Image(path), SETTINGS_AREA, "settings page at its end")


def minimum_size(window_id):
    """The minimum size the window asks its window manager for, or None."""
    hints = subprocess.run(["xprop", "-id", window_id, "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
    found = re.search(r"program specified minimum size: (\d+) by (\d+)", hints)
    return (int(found.group(1)), int(found.group(2))) if found else None


def check_minimum_size(window_id, folder):
    """At the minimum size it asks for (the window manager stops a smaller drag
    there), every sidebar entry still stands apart above the status bar."""
    size = minimum_size(window_id)
    if not size:
        fail("the window asks for no minimum size")
        return
    run("xdotool", "windowsize", window_id, str(size[0]), str(size[1]))
    path = os.path.join(folder, "minimum-size.png")

    def resized():
        screenshot(window_id, path)
        image = Image(path)
        return image if (image.width, image.height) == size else None
    image = wait_for(resized, "the window to take its minimum size %dx%d" % size)
    if image:
        # The first frame of the new size may still show the old layout: judge the settled one.
        wait_until_still(window_id, folder, "the window at its minimum size to come to rest")
        screenshot(window_id, path)
        image = Image(path)
        centres = find_entries(image)
        if len(centres) != len(ENTRIES):
            fail("at the minimum size the sidebar shows %d of %d entries apart" % (len(centres), len(ENTRIES)))
        elif centres[-1] + ENTRY_HALF_HEIGHT > image.height - STATUS_HEIGHT:
            fail("at the minimum size Settings reaches into the status bar (centre %d)" % centres[-1])
        else:
            print("window at its minimum size %dx%d: every entry above the status bar" % size, flush=True)
    # Back to the size the other checks measure in.
    run("xdotool", "windowsize", window_id, str(WINDOW_WIDTH), str(WINDOW_HEIGHT))
    restored = os.path.join(folder, ".restored.png")

    def own_size():
        screenshot(window_id, restored)
        return Image(restored).width == WINDOW_WIDTH
    wait_for(own_size, "the window to take its own size again")
    os.remove(restored)


def check_status_dot(image):
    found = [(x, y) for y in range(*STATUS_BAND) for x in range(*STATUS_DOT_BAND)
             if close_to(image.pixel(x, y), STATUS_DOT_GREY, 6)]
    if not found:
        fail("no grey controller dot in the status bar")
    else:
        print("status bar dot: %d grey pixels around %s" % (len(found), found[len(found) // 2]))


def licence_title_pixels(image):
    (left, right), (top, bottom) = LICENCE_TITLE_BAND
    return sum(1 for y in range(top, bottom) for x in range(left, right) if bright(image.pixel(x, y)))


def check_licence_popup(window_id, folder):
    path = os.path.join(folder, "%02d-licence-popup.png" % (len(ENTRIES) + 1))
    screenshot(window_id, path)
    if licence_title_pixels(Image(path)) >= LICENCE_TITLE_MIN_PIXELS:
        fail("the settings page draws text where the licence pop-up's title goes")
        return
    run("xdotool", "mousemove", "--window", window_id, str(LICENCE_BUTTON[0]), str(LICENCE_BUTTON[1]), "click", "1")
    run("xdotool", "mousemove", "--window", window_id, str(WINDOW_WIDTH - 20), "20")

    def dimmed():
        screenshot(window_id, path)
        return licence_title_pixels(Image(path)) >= LICENCE_TITLE_MIN_PIXELS

    if not wait_for(dimmed, "the licence pop-up to open"):
        return
    run("xdotool", "key", "--clearmodifiers", "Escape")
    closed_path = os.path.join(folder, "licence-closed.png")

    def restored():
        screenshot(window_id, closed_path)
        return licence_title_pixels(Image(closed_path)) < LICENCE_TITLE_MIN_PIXELS

    wait_for(restored, "Escape to close the licence pop-up")


# The bridge page in this window: the DAW node centred over the main column
# (right of the sidebar, left of the 300 px properties sidebar), the chooser's
# five 90 px tiles 15 px apart centred over the content and raised by 120 px.
BRIDGE_DAW_NODE = (610, 200)
BRIDGE_SIDEBAR_FILL = ((0, 0, 0), 0.1)
BRIDGE_CHOOSER_BOX = (340, 230, 880, 350)
BRIDGE_TILES = [("none", 400), ("protools", 505), ("logicpro", 610), ("qlab", 715), ("cubase", 820)]
BRIDGE_TILE_Y = 290
BRIDGE_PANEL_BOX = (981, 60, 1279, 740)
BRIDGE_IMPORT_MARKERS = (1130, 191)
BRIDGE_POPUP_BOX = (330, 160, 950, 640)
# The chosen DAW's icon in the DAW node and in the Properties header.
BRIDGE_DAW_ICON_BOX = (575, 165, 645, 235)
BRIDGE_HEADER_ICON_BOX = (996, 20, 1024, 46)
BRIDGE_LOGIC_TILE_ICON_BOX = (590, 263, 632, 293)
# Positions in the first column, a hidden lock column and names no log may hold.
BRIDGE_CLIPBOARD_TABLE = ("\U0001F512\t01:00:05:00\tRealWindowCue A\n"
                          "\t01:00:10:00\tRealWindowCue B\n"
                          "\U0001F512\t01:00:20:00\tRealWindowCue C\n")
SETTLE_S = 0.6
# Inside the pop-up's table: from the line under the header row to the third row,
# and an empty spot below the rows that shows the table's own fill.
MARKER_TABLE_BOX = (346, 320, 934, 420)
MARKER_TABLE_EMPTY = (400, 500)
MARKER_ROW_MIN_PIXELS = 400
# The line and two striped rows of 20 px.
MARKER_MIN_FULL_ROWS = 30


def region_differs(path_a, path_b, box, min_pixels=200):
    a, b = Image(path_a), Image(path_b)
    left, top, right, bottom = box
    changed = 0
    for y in range(top, bottom, 2):
        for x in range(left, right, 2):
            if not close_to(a.pixel(x, y), b.pixel(x, y), 12):
                changed += 1
                if changed >= min_pixels:
                    return True
    return False


def check_bridge_page(app, window_id, folder):
    """The bridge page: the DAW chooser open, each settings page chosen by clicks,
    and the column mapping pop-up over a table put on the X clipboard."""
    def click(x, y):
        run("xdotool", "mousemove", "--window", window_id, str(x), str(y), "click", "1")
        run("xdotool", "mousemove", "--window", window_id, str(WINDOW_WIDTH - 20), "20")

    def shot(name):
        time.sleep(SETTLE_S)
        path = os.path.join(folder, name)
        screenshot(window_id, path)
        return path

    first = os.path.join(folder, "00-first-frame.png")
    centres = find_entries(Image(first)) if os.path.exists(first) else []
    if len(centres) != len(ENTRIES):
        fail("bridge page: sidebar entries not found")
        return
    click(120, centres[ENTRIES.index("bridge")])
    page = shot("bridge-00-page.png")
    run("xdotool", "mousemove", "--window", window_id, *map(str, BRIDGE_DAW_NODE), "click", "1")
    run("xdotool", "mousemove", "--window", window_id, str(BRIDGE_CHOOSER_BOX[0] + 5), str(BRIDGE_TILE_Y))
    chooser = shot("bridge-01-chooser-open.png")
    if not region_differs(page, chooser, BRIDGE_CHOOSER_BOX):
        fail("bridge page: the DAW chooser did not open")
    else:
        check_cut_outs(Image(chooser), BRIDGE_LOGIC_TILE_ICON_BOX, "bridge page, chooser's Logic Pro tile")
    # A second click on the node closes it again.
    click(*BRIDGE_DAW_NODE)
    previous = page
    for index, (name, x) in enumerate(BRIDGE_TILES[1:], start=2):
        click(*BRIDGE_DAW_NODE)
        time.sleep(SETTLE_S)
        click(x, BRIDGE_TILE_Y)
        path = shot("bridge-%02d-%s.png" % (index, name))
        if not region_differs(previous, path, BRIDGE_PANEL_BOX):
            fail("bridge page: choosing %s did not change the properties" % name)
        previous = path
        image = Image(path)
        for icon, box in (("DAW node", BRIDGE_DAW_ICON_BOX), ("Properties header", BRIDGE_HEADER_ICON_BOX)):
            check_icon_readable(image, box, "bridge page, %s, %s icon" % (name, icon))
            if name == "logicpro":
                check_cut_outs(image, box, "bridge page, %s icon" % icon)
        if app.poll() is not None:
            fail("the application ended after choosing %s (exit %s)" % (name, app.returncode))
            return
        if name == "logicpro":
            check_marker_popup(window_id, folder, path)
    # Back to no DAW, as the run began.
    click(*BRIDGE_DAW_NODE)
    time.sleep(SETTLE_S)
    click(BRIDGE_TILES[0][1], BRIDGE_TILE_Y)


def check_marker_popup(window_id, folder, logic_page):
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=BRIDGE_CLIPBOARD_TABLE.encode("utf-8"),
                   check=True)
    # The controller looks at the clipboard on every change and once a second.
    time.sleep(1.5)
    run("xdotool", "mousemove", "--window", window_id, *map(str, BRIDGE_IMPORT_MARKERS), "click", "1")
    run("xdotool", "mousemove", "--window", window_id, str(WINDOW_WIDTH - 20), str(WINDOW_HEIGHT - 60))
    time.sleep(SETTLE_S)
    path = os.path.join(folder, "bridge-%s-marker-popup.png" % "03b")
    screenshot(window_id, path)
    if not region_differs(logic_page, path, BRIDGE_POPUP_BOX):
        fail("bridge page: the marker column pop-up did not open over the clipboard table")
    else:
        check_marker_rows(Image(path))
    run("xdotool", "key", "--clearmodifiers", "Escape")
    time.sleep(SETTLE_S)


def check_marker_rows(image):
    """The pop-up's rows (the striped ones) end where the line under the header
    row ends: with three rows no scroll bar shows, so none takes room."""
    left, top, right, bottom = MARKER_TABLE_BOX
    background = image.pixel(*MARKER_TABLE_EMPTY)
    ends = {}
    for y in range(top, bottom):
        drawn = [x for x in range(left, right) if not close_to(image.pixel(x, y), background, 3)]
        if len(drawn) >= MARKER_ROW_MIN_PIXELS:
            ends[y] = drawn[-1]
    if len(ends) < MARKER_MIN_FULL_ROWS:
        fail("marker pop-up: no header line and striped rows found in %s" % (MARKER_TABLE_BOX,))
    elif max(ends.values()) - min(ends.values()) > 1:
        fail("marker pop-up: the header line and rows end at different columns %s" % sorted(set(ends.values())))
    else:
        print("marker pop-up: header line and rows end at column %d" % max(ends.values()), flush=True)


def sidebar_colour(y, highlighted):
    colour = over(over(gradient(y, WINDOW_HEIGHT), GLASS_WASH), SIDEBAR_FILL)
    return over(colour, GLASS_HIGHLIGHT) if highlighted else colour


def is_active(image, y):
    return close_to(image.pixel(FILL_PROBE_X, y), sidebar_colour(y, True), 2)


def probe_background(image):
    for y in (2, WINDOW_HEIGHT - STATUS_HEIGHT - 3):
        x = WINDOW_WIDTH - 40
        # The first page (the bridge page) lays its properties sidebar over this column.
        expected = over(over(gradient(y, WINDOW_HEIGHT), GLASS_WASH), BRIDGE_SIDEBAR_FILL)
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
    activate(window_id)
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


def line_is_debug_or_info(line):
    # The views' own console lines (the bridge page's, the layout's) are debug lines.
    return "[debug]" in line or "[info]" in line


def check_logs(home, stderr_path):
    log_path = os.path.join(home, "data", "Talvix Controllers", "TalvixLink", "talvix_link.log")
    if not os.path.exists(log_path):
        fail("no log file at " + log_path)
        return
    with open(log_path, encoding="utf-8", errors="replace") as log:
        lines = log.read().splitlines()
    with open(stderr_path, encoding="utf-8", errors="replace") as stderr_file:
        lines += stderr_file.read().splitlines()
    for line in lines:
        if "RealWindowCue" in line:
            fail("log holds a clipboard cell: " + line)
    bad = [line for line in lines
           if ("qrc:/" in line or ("<qml>" in line and not line_is_debug_or_info(line)) or "[warn]" in line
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


def read_panel_centres(panel):
    """The centre lines the panel program prints before "ready", read within the
    start limit so a panel that never gets ready cannot hold the check."""
    lines = queue.Queue()

    def reader():
        for line in panel.stdout:
            lines.put(line)
        lines.put(None)
    threading.Thread(target=reader, daemon=True).start()
    centres = {}
    deadline = time.monotonic() + START_TIMEOUT_S
    while time.monotonic() < deadline:
        try:
            line = lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            break
        if line is None:
            break
        words = line.split()
        if words == ["ready"]:
            return centres
        if len(words) == 3:
            centres[words[0]] = (words[1], words[2])
    fail("the pad panel window did not report ready within %.0f s" % START_TIMEOUT_S)
    return centres


def check_pad_panel(program, qml, env, folder):
    """The pad editor in its own window: as loaded, with the colour pop-up open,
    and with the trigger on and the short press in MIDI mode."""
    stderr_path = os.path.join(folder, "pad-panel-stderr.txt")
    with open(stderr_path, "w") as stderr_file:
        panel = subprocess.Popen([program, qml], env=env, stdout=subprocess.PIPE, stderr=stderr_file, text=True)
    try:
        centres = read_panel_centres(panel)
        if set(centres) != {"colorIndicator", "onArea", "shortPressMidiCheckbox"}:
            fail("the pad panel window reported %r" % centres)
            return
        window_id = find_window(PAD_PANEL_TITLE, process=panel)
        activate(window_id)

        def shot(name, settle_s=0.5):
            # Slide and fade animations last at most 250 ms.
            time.sleep(settle_s)
            screenshot(window_id, os.path.join(folder, name))

        shot("pad-panel-loaded.png")
        run("xdotool", "mousemove", "--window", window_id, *centres["colorIndicator"], "click", "1")
        shot("pad-panel-colour-popup.png")
        check_colour_popup(Image(os.path.join(folder, "pad-panel-colour-popup.png")))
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


# The colour pop-up in the pad panel window: the panel at x 20, the pop-up 240 wide
# centred on its 280 px, 60 px from its top; three rows of 40 px swatches, 6 px apart,
# inside 16 px margins.
COLOUR_POPUP_BOX = (40, 60, 280)
COLOUR_POPUP_HEIGHT = 3 * 40 + 2 * 6 + 2 * 16
COLOUR_POPUP_FILL = (0.1 * 255, 0.08 * 255, 0.15 * 255)
COLOUR_POPUP_MARGIN_X = 8
# Below the corner radius at either end.
COLOUR_POPUP_RADIUS = 16
COLOUR_FILL_TOLERANCE = 2


def check_colour_popup(image):
    """The pop-up ends below its last row of swatches, and its margin is one flat
    colour: nothing of the editor beneath reads through."""
    left, top, right = COLOUR_POPUP_BOX
    x = left + COLOUR_POPUP_MARGIN_X
    rows = [y for y in range(top, min(image.height, top + 400))
            if close_to(image.pixel(x, y), COLOUR_POPUP_FILL, COLOUR_FILL_TOLERANCE)]
    if not rows:
        fail("colour pop-up: no opaque fill in its margin at x=%d" % x)
        return
    if max(rows) > top + COLOUR_POPUP_HEIGHT:
        fail("colour pop-up: its fill reaches y=%d, below its content's %d" % (max(rows), top + COLOUR_POPUP_HEIGHT))
    inner = range(top + COLOUR_POPUP_RADIUS, top + COLOUR_POPUP_HEIGHT - COLOUR_POPUP_RADIUS)
    off = [y for y in inner if y not in rows]
    if off:
        fail("colour pop-up: its margin is not flat at rows %s: %s" % (off[:5], image.pixel(x, off[0])))
    else:
        print("colour pop-up: %d px high, margin one flat colour" % (max(rows) - top + 1), flush=True)


STATES_TITLE = "Talvix States Check"
STATES = ["ableton-not-installed", "settings-unchecked-box", "logic-presets", "marker-popup-40-rows",
          "failed-update-pill", "nickname-short", "nickname-long", "setlist-name-unit-cannot-hold",
          "unit-names-notice"]
STATES_NEXT_KEY = "F8"
NICKNAME_START = "Front of House"
NICKNAME_REST = " Left Monitor Wedge Number Two"
# The part of the field where the name's start stands: one photograph per name.
NICKNAME_COMPARED_WIDTH = 80
TEXT_CONTRAST, OUTLINE_CONTRAST = 4.5, 3.0
DELETE_RED = (0xFF, 0x52, 0x52)
DIMMED_OPACITY = 0.5
DIMMED_TOLERANCE = 24
PILL_RED, PILL_GREEN = (0xEF, 0x44, 0x44), (0x4C, 0xAF, 0x50)
PILL_TOLERANCE = 30
# A column's text starts this close to its chooser's left edge (a glyph's side bearing).
COLUMN_START_SLACK = (-1, 4)


def wcag_contrast(a, b):
    def lum(pixel):
        def channel(c):
            c /= 255.0
            return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
        r, g, b = (channel(c) for c in pixel)
        return 0.2126 * r + 0.7152 * g + 0.0722 * b
    la, lb = lum(a), lum(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def check_states_window(program, qml, env, folder):
    """The layout on the stand-in services, photographed in the states that misled
    or were hard to read: a missing script, an unchecked box, the presets with
    nothing chosen, the marker pop-up over 40 rows, a failed update, a long nickname."""
    stderr_path = os.path.join(folder, "states-stderr.txt")
    with open(stderr_path, "w") as stderr_file:
        window = subprocess.Popen([program, qml], env=env, stdout=subprocess.DEVNULL, stderr=stderr_file)
    boxes = {}

    def reached(name):
        def seen():
            done = False
            for line in read_lines(stderr_path):
                words = line.split()
                if words[:2] == ["[info]", "box"] and len(words) == 7:
                    boxes[words[2]] = tuple(int(w) for w in words[3:7])
                if words[:4] == ["[info]", "state", name, "ready"]:
                    done = True
            return done
        return wait_for(seen, "the states window's %s state" % name, START_TIMEOUT_S)

    try:
        window_id = find_window(STATES_TITLE, process=window)
        activate(window_id)
        shots = {}
        for index, name in enumerate(STATES):
            if index:
                activate(window_id)
                run("xdotool", "key", "--clearmodifiers", STATES_NEXT_KEY)
            if not reached(name):
                return
            if name == "nickname-short":
                type_nickname(window_id, boxes, NICKNAME_START, first=True)
            elif name == "nickname-long":
                type_nickname(window_id, boxes, NICKNAME_REST, first=False)
            park_pointer(window_id)
            time.sleep(SETTLE_S)
            path = os.path.join(folder, "states-%02d-%s.png" % (index + 1, name))
            screenshot(window_id, path)
            shots[name] = Image(path)
        missing = boxes["notInstalled"]
        check_contrast(shots["ableton-not-installed"], missing, range(missing[0], missing[0] + missing[2]),
                       TEXT_CONTRAST, "DAW card: \"not installed\"")
        outline = boxes["metricsBox"]
        check_contrast(shots["settings-unchecked-box"], outline, (outline[0], outline[0] + 1), OUTLINE_CONTRAST,
                       "settings: the unchecked box's outline")
        check_delete_dimmed(shots["logic-presets"], boxes["deleteButton"])
        check_marker_columns(shots["marker-popup-40-rows"], boxes["secondChooser"], boxes["rowList"])
        check_failed_pill(shots["failed-update-pill"], boxes["badgePill"])
        check_nickname_start(shots["nickname-short"], shots["nickname-long"], boxes["nicknameInput"])
        check_unit_names(shots["setlist-name-unit-cannot-hold"], shots["unit-names-notice"], boxes)
    finally:
        if window.poll() is None:
            window.kill()
        window.wait()
    for line in read_lines(stderr_path):
        if not line.startswith(("[debug]", "[info]")):
            fail("states window log: " + line)


def type_nickname(window_id, boxes, text, first):
    x, y, w, h = boxes["nicknameInput"]
    run("xdotool", "mousemove", "--window", window_id, str(x + w - 5), str(y + h // 2), "click", "1")
    if not first:
        run("xdotool", "key", "--clearmodifiers", "End")
    run("xdotool", "type", "--delay", "20", text)
    sx, sy, sw, sh = boxes["saveNickname"]
    run("xdotool", "mousemove", "--window", window_id, str(sx + sw // 2), str(sy + sh // 2), "click", "1")


def box_background(image, box):
    x, y, w, h = box
    return image.pixel(max(0, x - 4), y + h // 2)


def check_contrast(image, box, columns, minimum, what):
    """The strongest pixel of `columns` × the box's rows against the surface left of
    the box: for text its glyph cores, for an outline its edge."""
    x, y, w, h = box
    background = box_background(image, box)
    drawn = max((image.pixel(xx, yy) for xx in columns for yy in range(y, y + h)),
                key=lambda p: wcag_contrast(p, background))
    ratio = wcag_contrast(drawn, background)
    if ratio < minimum:
        fail("%s stands at %.2f:1 (%s on %s)" % (what, ratio, drawn, background))
    else:
        print("%s stands at %.2f:1" % (what, ratio), flush=True)


def check_delete_dimmed(image, box):
    """With no preset chosen, Delete is drawn at half strength, as Load is."""
    x, y, w, h = box
    background = box_background(image, box)
    expected = over(background, (DELETE_RED, DIMMED_OPACITY))
    border = max((image.pixel(x, y + h // 2), image.pixel(x + 1, y + h // 2)), key=lambda p: p[0])
    if not close_to(border, expected, DIMMED_TOLERANCE):
        fail("logic presets: Delete's border is %s with nothing chosen, not the dimmed %s"
             % (border, tuple(round(c) for c in expected)))
    else:
        print("logic presets: Delete dimmed while nothing is chosen (%s)" % (border,), flush=True)


def check_marker_columns(image, chooser, rows):
    """Over 40 rows (the scroll bar on), the second column's text starts under its chooser."""
    cx, cy, cw, ch = chooser
    rx, ry, rw, rh = rows
    background = image.pixel(cx + cw // 2, ry + rh - 2)
    starts = []
    for y in range(ry, ry + rh):
        drawn = [x for x in range(cx - 12, cx + 40) if bright(image.pixel(x, y))]
        if drawn:
            starts.append(drawn[0])
    if not starts:
        fail("marker pop-up: no text found in the second column near x=%d" % cx)
        return
    offset = min(starts) - cx
    if not COLUMN_START_SLACK[0] <= offset <= COLUMN_START_SLACK[1]:
        fail("marker pop-up: the second column's text starts %d px from its chooser's left edge" % offset)
    else:
        print("marker pop-up with 40 rows: the second column starts %d px from its chooser" % offset, flush=True)


def check_failed_pill(image, box):
    x, y, w, h = box
    pixels = [image.pixel(xx, yy) for xx in range(x, x + w) for yy in range(y, y + h)]
    red = sum(1 for p in pixels if close_to(p, PILL_RED, PILL_TOLERANCE))
    green = sum(1 for p in pixels if close_to(p, PILL_GREEN, PILL_TOLERANCE))
    if green or red < len(pixels) // 3:
        fail("failed update: the Update pill shows %d green and %d red pixels of %d" % (green, red, len(pixels)))
    else:
        print("failed update: the Update pill is red", flush=True)


def box_inside(inner, outer):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return w > 0 and h > 0 and x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


def check_unit_names(editor, notice, boxes):
    """A setlist name the unit cannot hold: the editor shows the unit's form and
    count inside its panel, legibly; the notice of changed names and its Close
    button stand inside the window."""
    dialog = boxes["setlistDialog"]
    for name in ("setlistNameHeld", "setlistNameCount"):
        if not box_inside(boxes[name], dialog):
            fail("setlist editor: %s %s lies outside its panel %s" % (name, boxes[name], dialog))
    held = boxes["setlistNameHeld"]
    check_contrast(editor, held, range(held[0], held[0] + held[2]), TEXT_CONTRAST,
                   "setlist editor: what the unit will hold")
    window = (0, 0, notice.width, notice.height)
    for name in ("unitNamesNotice", "unitNamesNoticeClose"):
        if not box_inside(boxes[name], window):
            fail("names notice: %s %s lies outside the window" % (name, boxes[name]))
    if not box_inside(boxes["unitNamesNoticeText"], boxes["unitNamesNotice"]):
        fail("names notice: its text runs outside its panel")
    text = boxes["unitNamesNoticeText"]
    check_contrast(notice, text, range(text[0], text[0] + text[2]), TEXT_CONTRAST, "names notice: its text")


def check_nickname_start(short, long, box):
    """The long name, saved, shows the same start as the short one: not its scrolled tail."""
    x, y, w, h = box
    differing = sum(1 for xx in range(x, x + NICKNAME_COMPARED_WIDTH) for yy in range(y, y + h)
                    if not close_to(short.pixel(xx, yy), long.pixel(xx, yy), 8))
    if differing:
        fail("nickname: after saving the long name the field shows another start (%d pixels differ)" % differing)
    else:
        print("nickname: the saved long name shows its start", flush=True)


SCREEN_STATES_TITLE = "Talvix Screen States Check"
SCREEN_STATES = ["status-full-1280x800", "status-full-1000x652", "notice-settings-not-saved", "notice-log-file",
                 "notice-quit-during-flash", "notice-crash", "notice-settings-damaged", "flash-running",
                 "dropdown-open-1280x800", "dropdown-open-1000x652", "sidebar-1024x600",
                 "stack-quit-over-conflict-1024x600", "stack-notice-over-licence-1024x600",
                 "stack-notice-over-list-1024x600", "update-error-1024x600", "sidebar-framed-1024x572",
                 "modified-dot-after-hidden-change-1024x572", "bridge-not-sent-ten-times-1024x572",
                 "prompt-import-selection-1024x600", "prompt-setlist-editor-1024x600",
                 "prompt-conflict-after-tab-1024x600", "quit-anyway-focused-1024x600",
                 "prompt-marker-mapping-1024x600", "update-error-row-1024x600",
                 "prompt-quit-edits-not-sent-1024x600"]
# The stack, prompt and update states again in a 1920 x 1080 window at a device
# pixel ratio of 2 (the window walks them when started with --scaled).
SCALE_FACTOR = 2
SCALED_SUFFIX, UNSCALED_SUFFIX = "1920x1080@2", "1024x600"
SCALED_STATES = [name.replace(UNSCALED_SUFFIX, SCALED_SUFFIX) for name in SCREEN_STATES
                 if name.startswith(("stack-", "update-error", "prompt-", "quit-anyway"))]
# What must lie whole inside the window, by the state that shows it: each
# notice's panel and its button (the one on top of the stack where several are
# open), the update section's status row with its error.
NOTICE_PARTS = {"notice-settings-not-saved": ("appNoticePanel", "appNoticeOkButton"),
                "notice-log-file": ("logWritePanel", "logWriteOkButton"),
                "notice-quit-during-flash": ("quitDuringFlashPanel", "quitAnywayButton"),
                "notice-crash": ("crashPanel", "dismissButton"),
                "notice-settings-damaged": ("appNoticePanel", "appNoticeOkButton"),
                "stack-quit-over-conflict-1024x600": ("quitDuringFlashPanel", "quitAnywayButton"),
                "stack-notice-over-licence-1024x600": ("appNoticePanel", "appNoticeOkButton"),
                "stack-notice-over-list-1024x600": ("appNoticePanel", "appNoticeOkButton"),
                "update-error-1024x600": ("updateStatusText",),
                "modified-dot-after-hidden-change-1024x572": ("tabTitle", "tabModifiedDot"),
                "bridge-not-sent-ten-times-1024x572": ("notSentText",),
                "prompt-import-selection-1024x600": ("importCancelButton", "importConfirmButton", "keyFocusRing"),
                "prompt-setlist-editor-1024x600": ("setlistDialogCancelBtn", "setlistDialogActionBtn",
                                                   "keyFocusRing"),
                "prompt-conflict-after-tab-1024x600": ("keepButton", "adoptButton"),
                "quit-anyway-focused-1024x600": ("quitDuringFlashPanel", "keepRunningButton", "quitAnywayButton"),
                "prompt-marker-mapping-1024x600": ("markerMappingContent/cancelButton",
                                                   "markerMappingContent/importButton",
                                                   "markerMappingContent/keyFocusRing"),
                "update-error-row-1024x600": ("errorRow", "updateStatusText"),
                "prompt-quit-edits-not-sent-1024x600": ("quitDuringFlashPanel", "keepRunningButton",
                                                        "quitAnywayButton", "sendFirstButton")}
# States whose prompt is shot with the keyboard's focus on its first button (on
# the quit question: its second answer).
TAB_BEFORE_SHOT = ["prompt-import-selection-1024x600", "prompt-setlist-editor-1024x600",
                   "prompt-conflict-after-tab-1024x600", "quit-anyway-focused-1024x600",
                   "prompt-marker-mapping-1024x600"]


def unscaled(name):
    """The state's name at 1024 x 600, under which its parts and keys are listed."""
    return name.replace(SCALED_SUFFIX, UNSCALED_SUFFIX)
# What must stand whole in the bar however crowded it is.
STATUS_WHOLE = ["versionLabel", "updateAvailableBtn", "transferFailureItem", "scriptBitwigUpdateBtn"]


def check_screen_states_window(program, qml, env, folder, home, scaled=False):
    """The application window on the stand-in services in its crowded states: the
    full status bar at 1280 x 800 and at the minimum, each notice over the devices
    page, a running firmware update. Each is photographed once still and passed
    through the geometry check (window_sizes.check_layout); the status bar's
    controls and each notice's panel are checked to lie inside the window.
    `scaled` walks the stack, prompt and update states at 1920 x 1080 under a
    scale factor of 2 instead."""
    import window_sizes as ws
    # window_sizes imports this file as a module of its own: its failures go to our list.
    ws.rw.failures = failures
    kind = "screen-states-scaled" if scaled else "screen-states"
    states = SCALED_STATES if scaled else SCREEN_STATES
    probe = Probe()
    probe.output = os.path.join(folder, kind + "-output.txt")
    probe_home = os.path.join(home, kind)
    os.makedirs(probe_home, exist_ok=True)
    command = [program, qml, probe.path(probe_home)]
    if scaled:
        command.append("--scaled")
        env = dict(env, QT_SCALE_FACTOR=str(SCALE_FACTOR))
    with open(probe.output, "w") as output:
        window = subprocess.Popen(command, env=env, stdout=output, stderr=output)

    def reached(name):
        return wait_for(lambda: any(line.split()[:4] == ["[info]", "state", name, "ready"]
                                    for line in read_lines(probe.output)),
                        "the screen states window's %s state" % name, START_TIMEOUT_S)

    try:
        window_id = find_window(SCREEN_STATES_TITLE, process=window)
        activate(window_id)
        for index, name in enumerate(states):
            if index:
                activate(window_id)
                run("xdotool", "key", "--clearmodifiers", STATES_NEXT_KEY)
            if not reached(name):
                return
            size = tuple(int(v) for v in name.split("-")[-1].split("x")) if name.startswith("status") else None
            run("xdotool", "mousemove", "--window", window_id, "5", "5")
            if unscaled(name) in TAB_BEFORE_SHOT:
                run("xdotool", "key", "--clearmodifiers", "Tab")
            ws.photograph(window_id, probe, folder, "%s-%02d-%s.png" % (kind, index + 1, name), name)
            faults, shown_size = probe.layout()
            if scaled and shown_size != (1920, 1080):
                fail("%s: the window is %s, not 1920x1080" % (name, shown_size))
            if name.startswith("status"):
                check_status_whole(probe, name, shown_size)
            if unscaled(name) in NOTICE_PARTS:
                check_notice_inside(probe, name, shown_size)
            if name.startswith("dropdown"):
                check_list_above_status_bar(probe, name, shown_size)
            if name.startswith("sidebar"):
                check_sidebar_cue(probe, name)
            if name.startswith("modified-dot"):
                check_dot_beside_title(probe, name)
    finally:
        if window.poll() is None:
            window.kill()
        window.wait()
    for line in read_lines(probe.output):
        if line.startswith(("[warn]", "[error]", "[fatal]")):
            fail("screen states window log: " + line)


def check_status_whole(probe, name, size):
    boxes = probe(*STATUS_WHOLE)
    for part in STATUS_WHOLE:
        box = boxes.get(part)
        if not box:
            fail("%s: %s is %s" % (name, part, probe.why.get(part)))
        elif size and (box[0] < 0 or box[0] + box[2] > size[0]):
            fail("%s: %s at %s lies beyond the window's %d px" % (name, part, box, size[0]))
    print("%s: %s" % (name, ", ".join("%s %s" % (p, boxes.get(p)) for p in STATUS_WHOLE)), flush=True)


def check_list_above_status_bar(probe, name, size):
    """An open list lies inside the window and above the status bar; a closed one is no fault."""
    boxes = probe("bankIndexDropdown", "dropdownBackground")
    field, shown = boxes.get("bankIndexDropdown"), boxes.get("dropdownBackground")
    if not field:
        fail("%s: the bank list's field is %s" % (name, probe.why.get("bankIndexDropdown")))
    if shown and size:
        x, y, w, h = shown
        if x < 0 or y < 0 or x + w > size[0] or y + h > size[1] - STATUS_HEIGHT:
            fail("%s: the open list at %s is not inside the %dx%d window above its status bar"
                 % (name, shown, size[0], size[1]))
    elif name.endswith("1280x800"):
        fail("%s: the bank list did not open" % name)
    print("%s: field %s, list %s" % (name, field, shown or "closed"), flush=True)


def check_sidebar_cue(probe, name):
    """The sidebar lower than its entries says that more is below, with an arrow
    that stands below the entries, never over one."""
    boxes = probe("sidebarMoreBelow", "sidebarMoreBelowArrow", "sidebarFlick")
    for part in ("sidebarMoreBelow", "sidebarMoreBelowArrow", "sidebarFlick"):
        if not boxes.get(part):
            fail("%s: %s is %s" % (name, part, probe.why.get(part)))
    arrow, entries = boxes.get("sidebarMoreBelowArrow"), boxes.get("sidebarFlick")
    if arrow and entries and arrow[1] < entries[1] + entries[3]:
        fail("%s: the arrow at %s lies over the entries, which end at %d" % (name, arrow, entries[1] + entries[3]))
    print("%s: cue %s, arrow %s, entries %s" % (name, boxes.get("sidebarMoreBelow"), arrow, entries), flush=True)


def check_dot_beside_title(probe, name):
    """A modified dot stands right of its tab's title."""
    boxes = probe("tabTitle", "tabModifiedDot")
    title, dot = boxes.get("tabTitle"), boxes.get("tabModifiedDot")
    if title and dot and dot[0] < title[0] + title[2]:
        fail("%s: the modified dot at %s lies over the title at %s" % (name, dot, title))


def check_notice_inside(probe, name, size):
    parts = NOTICE_PARTS[unscaled(name)]
    boxes = probe(*parts)
    for part in parts:
        box = boxes.get(part)
        if not box:
            fail("%s: %s is %s" % (name, part, probe.why.get(part)))
        elif size and not (box[0] >= 0 and box[1] >= 0 and box[0] + box[2] <= size[0] and box[1] + box[3] <= size[1]):
            fail("%s: %s at %s is not inside the %dx%d window" % (name, part, box, size[0], size[1]))
    print("%s: %s" % (name, ", ".join("%s %s" % (p, boxes.get(p)) for p in parts)), flush=True)


if __name__ == "__main__":
    sys.exit(main())
