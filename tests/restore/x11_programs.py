#!/usr/bin/env python3
"""Starts both wizard programs in a real X11 server (Xvfb), waits for their windows, answers the
language dialog with Enter and checks screenshots of what each program shows; then starts each
again and cancels the language dialog, which must end the program with exit code 0 (no sanitizer
report). Window titles are checked exactly: no application name appended.

usage: x11_programs.py <QuorvaneBackup> <TransferSetup>
Screenshots go to $QUOR_TEST_ARTIFACTS/x11 when that is set, else to a temporary folder.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

# A bound only a hang reaches: a busy machine starts a program slowly.
TIMEOUT = float(os.environ.get("QUOR_X11_TIMEOUT", "150"))


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def start_xvfb(log):
    """Starts Xvfb on a free display; returns (process, ':N')."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
         # Without -noreset the server resets whenever its last client leaves, and a program
         # connecting meanwhile is refused.
         "-noreset"],
        pass_fds=(write_fd,), stdout=log, stderr=log)
    os.close(write_fd)
    number = b""
    deadline = time.time() + TIMEOUT
    with os.fdopen(read_fd, "rb", buffering=0) as pipe:
        while not number.endswith(b"\n") and time.time() < deadline:
            chunk = pipe.read(16)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        proc.kill()
        fail("Xvfb did not start")
    return proc, ":" + number.decode().strip()


def windows(display):
    """Top-level windows as (id, name, width, height) that are mapped and larger than 1x1."""
    out = subprocess.run(["xwininfo", "-display", display, "-root", "-children"],
                         capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        line = line.strip()
        if not line.startswith("0x") or '"' not in line:
            continue
        wid = line.split()[0]
        end = line.find('": ')
        name = line[line.index('"') + 1:end if end > 0 else line.rindex('"')]
        info = subprocess.run(["xwininfo", "-display", display, "-id", wid],
                              capture_output=True, text=True).stdout
        if "IsViewable" not in info:
            continue
        size = {}
        for row in info.splitlines():
            row = row.strip()
            for key in ("Width:", "Height:"):
                if row.startswith(key):
                    size[key] = int(row.split()[1])
        if size.get("Width:", 0) > 1 and size.get("Height:", 0) > 1:
            found.append((wid, name, size["Width:"], size["Height:"]))
    return found


def wait_for_window(display, program, predicate, what):
    deadline = time.time() + TIMEOUT
    while time.time() < deadline:
        if program.poll() is not None:
            fail(f"the program ended (exit {program.returncode}) while waiting for {what}")
        for window in windows(display):
            if predicate(window):
                return window
        time.sleep(0.2)
    fail(f"no window for {what} within {TIMEOUT:.0f} s; windows: {windows(display)}")


def read_xwd(data):
    """Decodes a 24/32-bit ZPixmap XWD dump into (width, height, rows of (r, g, b))."""
    fields = struct.unpack(">25I", data[:100])
    header_size, version, pixmap_format = fields[0], fields[1], fields[2]
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    red_mask, green_mask, blue_mask = fields[14], fields[15], fields[16]
    ncolors = fields[19]
    if version != 7 or pixmap_format != 2 or bits_per_pixel != 32:
        fail(f"unexpected XWD layout: version {version}, format {pixmap_format}, {bits_per_pixel} bpp")
    offset = header_size + 12 * ncolors
    order = "<" if byte_order == 0 else ">"

    def shift(mask):
        return (mask & -mask).bit_length() - 1

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + 4 * width]
        pixels = struct.unpack(order + str(width) + "I", line)
        rows.append([((p & red_mask) >> rs, (p & green_mask) >> gs, (p & blue_mask) >> bs) for p in pixels])
    return width, height, rows


def write_png(path, width, height, rows):
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        out.write(chunk(b"IEND", b""))


def shoot(display, window, path):
    wid, name, width, height = window
    # A window is shown before its first paint has reached the server: on a busy machine the
    # first pictures may still be blank.
    deadline = time.time() + TIMEOUT
    while True:
        dump = subprocess.run(["xwd", "-display", display, "-id", wid, "-silent"], capture_output=True).stdout
        if len(dump) < 100:
            fail(f"xwd gave no picture of {name!r}")
        w, h, rows = read_xwd(dump)
        if (w, h) != (width, height):
            fail(f"screenshot of {name!r} is {w}x{h}, the window is {width}x{height}")
        colours = {pixel for row in rows for pixel in row}
        if len(colours) >= 3:
            break
        if time.time() >= deadline:
            fail(f"screenshot of {name!r} is blank ({len(colours)} colours) after {TIMEOUT:.0f} s")
        time.sleep(0.2)
    write_png(path, w, h, rows)
    print(f"{path}: {w}x{h}, {len(colours)} colours, window {name!r}")


def press_key(display, window, key):
    subprocess.run(["xdotool", "windowfocus", "--sync", window[0], "key", key],
                   env=dict(os.environ, DISPLAY=display), check=True, timeout=TIMEOUT)


def program_env(display, home):
    env = dict(os.environ, DISPLAY=display, HOME=home, QT_QPA_PLATFORM="xcb", LANG="C", LC_ALL="",
               LC_MESSAGES="", XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_RUNTIME_DIR=home, XDG_DESKTOP_DIR=os.path.join(home, "Desktop"))
    # Leak reports of the X libraries are not ours to judge here; any other report fails the run.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


def run_program(display, exe, home, shots, tag, after_language):
    env = program_env(display, home)
    log = open(os.path.join(home, tag + ".log"), "wb")
    program = subprocess.Popen([exe], env=env, cwd=os.path.dirname(exe) or ".", stdout=log, stderr=log)
    try:
        language = wait_for_window(display, program, lambda w: w[1] == "Sprache / Language",
                                   "the language dialog")
        shoot(display, language, os.path.join(shots, tag + "-language.png"))
        press_key(display, language, "Return")
        nxt = wait_for_window(display, program, lambda w: w[0] != language[0] and after_language(w),
                              "the window after the language dialog")
        shoot(display, nxt, os.path.join(shots, tag + "-next.png"))
    except SystemExit:
        log.flush()
        with open(log.name, "rb") as text:
            sys.stderr.write(f"--- output of {tag} ---\n" + text.read()[-4000:].decode(errors="replace"))
        raise
    finally:
        if program.poll() is None:
            program.terminate()
            try:
                program.wait(10)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
        log.close()


def cancel_program(display, exe, home, tag):
    """Cancels the language dialog: the program must end by itself with exit code 0."""
    env = program_env(display, home)
    log = open(os.path.join(home, tag + "-cancel.log"), "wb")
    program = subprocess.Popen([exe], env=env, cwd=os.path.dirname(exe) or ".", stdout=log, stderr=log)
    try:
        try:
            language = wait_for_window(display, program, lambda w: w[1] == "Sprache / Language",
                                       "the language dialog")
        except SystemExit:
            log.flush()
            with open(log.name, "rb") as text:
                sys.stderr.write(f"--- output of {tag} ---\n" + text.read()[-6000:].decode(errors="replace"))
            raise
        press_key(display, language, "Escape")
        try:
            code = program.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            fail(f"{tag}: the program did not end after the language dialog was cancelled")
        if code != 0:
            log.flush()
            with open(log.name, "rb") as text:
                sys.stderr.write(f"--- output of {tag} ---\n" + text.read()[-6000:].decode(errors="replace"))
            fail(f"{tag}: cancelling the language dialog ended the program with exit code {code}")
        print(f"{tag}: cancelled language dialog, exit code 0")
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        log.close()


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    backup, restore = (os.path.abspath(p) for p in sys.argv[1:])
    for tool in ("Xvfb", "xwininfo", "xwd", "xdotool"):
        if shutil.which(tool) is None:
            fail(f"{tool} is missing (scripts/deps.txt lists its package)")
    work = tempfile.mkdtemp(prefix="quor-x11-")
    artifacts = os.environ.get("QUOR_TEST_ARTIFACTS")
    shots = os.path.join(artifacts, "x11") if artifacts else os.path.join(work, "shots")
    os.makedirs(shots, exist_ok=True)
    xlog = open(os.path.join(work, "xvfb.log"), "wb")
    server, display = start_xvfb(xlog)
    try:
        # The backup wizard shows its first page once English is chosen.
        home = os.path.join(work, "backup-home")
        os.makedirs(home)
        run_program(display, backup, home, shots, "backup",
                    lambda w: w[1] == "Quorvane Backup 1.19" and w[2] > 300)
        cancel_program(display, backup, home, "backup")
        # A copy of the restore program stands alone, without its zip: it says so in a message.
        home = os.path.join(work, "restore-home")
        os.makedirs(home)
        lone = os.path.join(home, "Quorvane Restore")
        shutil.copy2(restore, lone)
        run_program(display, lone, home, shots, "restore", lambda w: w[1] == "Quorvane Restore")
        cancel_program(display, lone, home, "restore")
    finally:
        server.terminate()
        server.wait()
        xlog.close()
        if not artifacts:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
