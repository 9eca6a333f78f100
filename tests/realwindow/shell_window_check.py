#!/usr/bin/env python3
"""The application shell in a real X session with a window manager (openbox)
and a tray host (trayer): a second start hands over to the first, Quit in the
tray menu and Exit in the close dialog both end cleanly, a killed run is
reported at the next start, a root view that cannot load exits with -1, and a
window run in the background comes back by a second start once the tray host
is gone.

Runs inside an X server (run_in_xvfb.py). Every run of the program gets its own
TMPDIR, which holds the single-instance key, so checks can run side by side.
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import time

WINDOW_TITLE = "Talvix Link"
DIALOG_TITLE = "Exit Application"
# A step of the application (a window shown, raised or closed) on a machine whose
# cores are all busy with other work can take tens of seconds.
STEP_TIMEOUT_S = 60.0
# trayer maps its window late on a machine whose cores are all busy.
TRAYER_TIMEOUT_S = 60.0
POLL_S = 0.1
ACTIVATE_REPEAT_S = 2.0
CRASH_LINE = "Previous session did not exit cleanly"
QLAB_STARTED = "<bridge.qlab.monitor> Monitoring started for \"localhost\" : 53000 with interval: 1000 ms"
QLAB_STOPPED = "<bridge.qlab.monitor> Monitoring stopped"
ROOT_VIEW_FAILED = 255  # -1 as a process exit status

failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message, flush=True)


# No single xdotool or ImageMagick call may hold the check without a limit.
COMMAND_TIMEOUT_S = 30.0


def run(*args, check=True, env=None):
    return subprocess.run(args, check=check, capture_output=True, text=True, env=env,
                          timeout=COMMAND_TIMEOUT_S).stdout


def activate(window):
    """Activation without `--sync`, which can wait forever on a busy machine. The
    request is repeated now and then: a window manager that was busy may drop one."""
    deadline = time.monotonic() + STEP_TIMEOUT_S
    asked = 0.0
    while time.monotonic() < deadline:
        if time.monotonic() - asked >= ACTIVATE_REPEAT_S:
            run("xdotool", "windowactivate", window, check=False)
            asked = time.monotonic()
        if run("xdotool", "getactivewindow", check=False).strip() == window:
            return
        time.sleep(POLL_S)
    print("note: window %s not reported active; sending input anyway" % window, flush=True)


def wait_for(predicate, what, timeout=STEP_TIMEOUT_S):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = predicate()
        if result:
            return result
        time.sleep(POLL_S)
    fail("timed out waiting for " + what)
    return None


def find_window(title):
    out = run("xdotool", "search", "--onlyvisible", "--name", "^" + title + "$", check=False)
    ids = out.split()
    return ids[0] if ids else None


class Home:
    """One user's folders; every program run gets a fresh TMPDIR below it."""

    def __init__(self, root, name):
        self.root = os.path.join(root, name)
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(os.path.join(self.root, "run"), mode=0o700)
        self.runs = 0

    def env(self, tmpdir):
        env = dict(os.environ)
        env.update({
            "QT_QPA_PLATFORM": "xcb",
            "QT_QUICK_BACKEND": "software",
            "QT_XCB_GL_INTEGRATION": "none",
            "HOME": self.root,
            "TMPDIR": tmpdir,
            "XDG_RUNTIME_DIR": os.path.join(self.root, "run"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
        })
        return env

    def new_tmpdir(self):
        self.runs += 1
        path = os.path.join(self.root, "tmp%d" % self.runs)
        os.makedirs(path)
        return path

    def data(self, *parts):
        return os.path.join(self.root, "data", "Talvix Controllers", "TalvixLink", *parts)

    def clean_exit(self):
        path = os.path.join(self.root, "config", "Talvix Controllers", "TalvixLink.conf")
        text = open(path).read() if os.path.exists(path) else ""
        section = text.split("[app]", 1)[1].split("\n[", 1)[0] if "[app]" in text else ""
        return "cleanExit=true" in section


def start(app, home, tmpdir, log_name):
    log = open(os.path.join(home.root, log_name), "w")
    return subprocess.Popen([app], env=home.env(tmpdir), stdout=log, stderr=subprocess.STDOUT)


def wait_exit(process, what):
    try:
        return process.wait(timeout=STEP_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        fail(what + " did not end")
        process.kill()
        process.wait()
        return None


def tray_icon_point():
    """The middle of the one icon trayer hosts: it is aligned to the right of the
    screen and packs its icons towards that end."""
    out = run("xdotool", "search", "--class", "trayer", check=False).split()
    for window in out:
        geometry = run("xdotool", "getwindowgeometry", "--shell", window, check=False)
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        if int(values.get("WIDTH", "0")) >= 16 and int(values.get("HEIGHT", "0")) >= 16:
            half = int(values["HEIGHT"]) // 2
            return int(values["X"]) + int(values["WIDTH"]) - half, int(values["Y"]) + half
    return None


def check_second_start(app, home, screenshots):
    tmpdir = home.new_tmpdir()
    first = start(app, home, tmpdir, "first.log")
    window = wait_for(lambda: find_window(WINDOW_TITLE), "the first window")
    if not window:
        first.kill()
        return None, None
    run("import", "-window", window, os.path.join(screenshots, "shell-first-window.png"), check=False)
    # Something else takes the focus: the tray host's window.
    trayer = run("xdotool", "search", "--class", "trayer", check=False).split()
    if trayer:
        run("xdotool", "windowactivate", trayer[0], check=False)
    began = time.monotonic()
    second = start(app, home, tmpdir, "second.log")
    code = wait_exit(second, "the second start")
    print("second start returned %s after %.0f ms" % (code, (time.monotonic() - began) * 1000))
    if code != 0:
        fail("the second start returned %s, not 0" % code)
    if len(run("xdotool", "search", "--onlyvisible", "--name", "^" + WINDOW_TITLE + "$", check=False).split()) != 1:
        fail("the second start opened a window of its own")
    if not wait_for(lambda: run("xdotool", "getactivewindow", check=False).strip() == window,
                    "the first window to become active"):
        pass
    bring_back_minimized_and_elsewhere(app, home, tmpdir, window, screenshots)
    return first, window


def visible(window):
    return window in run("xdotool", "search", "--onlyvisible", "--name", "^" + WINDOW_TITLE + "$",
                         check=False).split()


def bring_back_minimized_and_elsewhere(app, home, tmpdir, window, screenshots):
    """A second start while the window is minimized, then while it is on
    another desktop: either way it comes back shown and active."""
    run("xdotool", "windowminimize", window, check=False)
    if not wait_for(lambda: not visible(window), "the window to be minimized"):
        return
    code = wait_exit(start(app, home, tmpdir, "second-minimized.log"), "the second start (minimized)")
    if code != 0:
        fail("the second start with the window minimized returned %s, not 0" % code)
    if not wait_for(lambda: visible(window), "the minimized window to be shown again"):
        fail("a second start left the minimized window minimized")
    elif not wait_for(lambda: run("xdotool", "getactivewindow", check=False).strip() == window,
                      "the shown window to become active"):
        fail("a second start showed the minimized window but did not activate it")
    run("import", "-window", "root", os.path.join(screenshots, "shell-second-start-minimized.png"), check=False)

    run("xdotool", "set_num_desktops", "2", check=False)
    run("xdotool", "set_desktop_for_window", window, "1", check=False)
    run("xdotool", "set_desktop", "0", check=False)
    if not wait_for(lambda: run("xdotool", "get_desktop", check=False).strip() == "0"
                    and not visible(window), "the window to be on another desktop"):
        return
    code = wait_exit(start(app, home, tmpdir, "second-elsewhere.log"), "the second start (another desktop)")
    if code != 0:
        fail("the second start with the window on another desktop returned %s, not 0" % code)
    if not wait_for(lambda: visible(window) and
                    run("xdotool", "getactivewindow", check=False).strip() == window,
                    "the window on another desktop to come to the front"):
        fail("a second start left the window on another desktop out of sight")
    run("import", "-window", "root", os.path.join(screenshots, "shell-second-start-elsewhere.png"), check=False)


def quit_from_tray(first, home, screenshots):
    point = wait_for(tray_icon_point, "the tray icon")
    if not point:
        first.kill()
        return
    def windows():
        return set(run("xdotool", "search", "--onlyvisible", "--pid", str(first.pid), check=False).split())

    before = windows()
    run("xdotool", "mousemove", str(point[0]), str(point[1]), "click", "3")
    wait_for(lambda: windows() - before, "the tray menu")
    run("import", "-window", "root", os.path.join(screenshots, "shell-tray-menu.png"), check=False)
    # Restore, separator, Quit: from the top, Up selects the last entry.
    run("xdotool", "key", "Up", "Return")
    code = wait_exit(first, "quitting from the tray menu")
    if code is not None and code != 0:
        fail("Quit in the tray menu ended with %s" % code)
    if not home.clean_exit():
        fail("app/cleanExit is not true after Quit in the tray menu")


def exit_from_close_dialog(app, home, screenshots):
    process = start(app, home, home.new_tmpdir(), "dialog.log")
    window = wait_for(lambda: find_window(WINDOW_TITLE), "the window for the close dialog")
    if not window:
        process.kill()
        return
    wait_for(tray_icon_point, "the tray icon before closing")
    activate(window)
    run("xdotool", "key", "--clearmodifiers", "alt+F4")
    dialog = wait_for(lambda: find_window(DIALOG_TITLE), "the close dialog")
    if not dialog:
        process.kill()
        return
    run("import", "-window", dialog, os.path.join(screenshots, "shell-close-dialog.png"), check=False)
    activate(dialog)
    # "Run in Background" is the default button; Tab moves to "Exit".
    run("xdotool", "key", "Tab", "space")
    code = wait_exit(process, "Exit in the close dialog")
    if code is not None and code != 0:
        fail("Exit in the close dialog ended with %s" % code)
    if not home.clean_exit():
        fail("app/cleanExit is not true after Exit in the close dialog")
    log_path = home.data("talvix_link.log")
    log = open(log_path, errors="replace").read() if os.path.exists(log_path) else ""
    for line in (QLAB_STARTED, QLAB_STOPPED):
        if line not in log:
            fail("the log of the close-dialog run has no line: " + line)


def crash_is_reported(app, home):
    process = start(app, home, home.new_tmpdir(), "killed.log")
    if not wait_for(lambda: find_window(WINDOW_TITLE), "the window of the run to kill"):
        process.kill()
        return
    process.kill()  # SIGKILL: no quit hook runs
    process.wait()
    batches_before = set(glob.glob(home.data("log_batches", "*")))
    process = start(app, home, home.new_tmpdir(), "after-crash.log")
    window = wait_for(lambda: find_window(WINDOW_TITLE), "the window after the crash")
    log_path = home.data("talvix_link.log")
    wait_for(lambda: os.path.exists(log_path) and CRASH_LINE in open(log_path, errors="replace").read(),
             "the crash line in the log")
    if not (set(glob.glob(home.data("log_batches", "*"))) - batches_before):
        fail("no crash report batch was written")
    if window:
        activate(window)
    process.terminate()
    process.wait()


def broken_root_view(broken_app, home):
    process = start(broken_app, home, home.new_tmpdir(), "broken.log")
    code = wait_exit(process, "the program with a broken root view")
    if code is not None and code != ROOT_VIEW_FAILED:
        fail("a root view that fails to load exited with %s, not -1" % code)
    if not home.clean_exit():
        fail("app/cleanExit is not true after the root view failed")


def background_without_tray(app, home, screenshots, trayer):
    """"Run in Background" hides the window; a second start leaves it hidden
    while the tray's icon can bring it back, and shows it once the tray host
    has gone (no icon is left to click). Closing it then quits."""
    tmpdir = home.new_tmpdir()
    process = start(app, home, tmpdir, "background.log")
    window = wait_for(lambda: find_window(WINDOW_TITLE), "the window to run in the background")
    if not window or not wait_for(tray_icon_point, "the tray icon before running in the background"):
        process.kill()
        return
    activate(window)
    run("xdotool", "key", "--clearmodifiers", "alt+F4")
    dialog = wait_for(lambda: find_window(DIALOG_TITLE), "the close dialog")
    if dialog:
        activate(dialog)
        # "Run in Background" is the default button.
        run("xdotool", "key", "Return")
    if not wait_for(lambda: not visible(window), "the window to hide in the background"):
        process.kill()
        return
    code = wait_exit(start(app, home, tmpdir, "background-second.log"), "the second start (tray icon shown)")
    if code != 0:
        fail("the second start with the window in the background returned %s, not 0" % code)
    if visible(window):
        fail("a second start showed the window while the tray icon could bring it back")
    trayer.terminate()
    trayer.wait()
    wait_for(lambda: not run("xdotool", "search", "--class", "trayer", check=False).strip(), "the tray host to go")
    code = wait_exit(start(app, home, tmpdir, "background-no-tray.log"), "the second start (no tray)")
    if code != 0:
        fail("the second start with no tray returned %s, not 0" % code)
    if not wait_for(lambda: visible(window), "a second start to bring the window back with no tray icon"):
        process.kill()
        process.wait()
        return
    run("import", "-window", "root", os.path.join(screenshots, "shell-back-without-tray.png"), check=False)
    activate(window)
    run("xdotool", "key", "--clearmodifiers", "alt+F4")
    code = wait_exit(process, "closing the window with no tray")
    if code is not None and code != 0:
        fail("closing the window with no tray ended with %s" % code)


def start_trayer(helpers, env, home):
    """Starts the tray host and waits for its window. A trayer that ends before
    it maps (it can lose the race for the tray selection while the window
    manager comes up) is started again; its own output is shown on failure."""
    log_path = os.path.join(home, "trayer.log")
    deadline = time.monotonic() + TRAYER_TIMEOUT_S
    for attempt in range(3):
        with open(log_path, "a") as log:
            trayer = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                       "--width", "120", "--heighttype", "pixel", "--height", "24"],
                                      env=env, stdout=log, stderr=subprocess.STDOUT)
        helpers.append(trayer)
        while time.monotonic() < deadline:
            if run("xdotool", "search", "--class", "trayer", check=False).strip():
                return True
            if trayer.poll() is not None:
                print("note: trayer ended with %s before its window showed (start %d)"
                      % (trayer.returncode, attempt + 1), flush=True)
                break
            time.sleep(POLL_S)
        if trayer.poll() is None:
            break
    fail("timed out waiting for trayer")
    with open(log_path, errors="replace") as log:
        print("trayer's output:\n" + log.read(), flush=True)
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", required=True)
    parser.add_argument("--broken-app", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--home", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.screenshots, ignore_errors=True)
    os.makedirs(args.screenshots)
    shutil.rmtree(args.home, ignore_errors=True)
    os.makedirs(args.home)

    session_env = Home(args.home, "session").env(args.home)
    helpers = [subprocess.Popen(["openbox"], env=session_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        if not start_trayer(helpers, session_env, args.home):
            return 1
        home = Home(args.home, "user")
        first, _ = check_second_start(args.app, home, args.screenshots)
        if first:
            quit_from_tray(first, home, args.screenshots)
        exit_from_close_dialog(args.app, home, args.screenshots)
        crash_is_reported(args.app, home)
        broken_root_view(args.broken_app, Home(args.home, "broken"))
        # Last: it ends the tray host.
        trayer = next(h for h in reversed(helpers) if h.args[0] == "trayer")
        background_without_tray(args.app, Home(args.home, "background"), args.screenshots, trayer)
    finally:
        for helper in helpers:
            helper.terminate()
            helper.wait()
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("shell window check passed; screenshots in", args.screenshots)
    return 0


if __name__ == "__main__":
    sys.exit(main())
