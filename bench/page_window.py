#!/usr/bin/python3
"""Start-up and memory of the real window with the real page, seen from outside.

Run under an X server and a D-Bus session of its own:
    bash tests/integration/headless.sh /usr/bin/python3 bench/page_window.py build [runs]

Per run, from the exec of a fresh process with a fresh HOME: when the window is mapped, when
the page's first command call reaches the shell (build/bench/libbench_first_call_probe.so,
preloaded, notes it), and when the page is painted (the sidebar's border line stands beside the
main panel's background). Then, with the window hidden (WM_DELETE_WINDOW, which the app turns into
hiding), the resident memory (RSS, and PSS, which counts a shared page once over all its
users) of the app and of every process it started. Prints medians and the per-run figures.
"""
import ctypes
import ctypes.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TITLE = "Wendrix — Настройки".encode()
# The page is painted once the frame stands: the sidebar's border line (--border) beside the
# main panel's background (--bg) in its left padding, which no section covers, both of the light
# palette. The document's background alone shows before the page's script has built anything.
PROBES = (((179, 300), (0xD9, 0xDC, 0xE3)), ((190, 300), (0xF4, 0xF5, 0xF8)))

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                   ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_void_p)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XGetImage.restype = ctypes.c_void_p
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XGetPixel.restype = ctypes.c_ulong
x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x11.XDestroyImage = None
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("c_class", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XWindowAttributes)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)


class X:
    def __init__(self):
        self.d = x11.XOpenDisplay(None)
        if not self.d:
            sys.exit("no X display")
        x11.XSetErrorHandler(ERROR_HANDLER)  # windows vanish while we walk the tree
        self.root = x11.XDefaultRootWindow(self.d)
        self.net_wm_name = x11.XInternAtom(self.d, b"_NET_WM_NAME", 0)
        self.utf8 = x11.XInternAtom(self.d, b"UTF8_STRING", 0)

    def title(self, w):
        t, f, n, after, data = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if x11.XGetWindowProperty(self.d, w, self.net_wm_name, 0, 1024, 0, self.utf8, ctypes.byref(t),
                                  ctypes.byref(f), ctypes.byref(n), ctypes.byref(after), ctypes.byref(data)) != 0 or not data.value:
            return b""
        s = ctypes.string_at(data.value, n.value)
        x11.XFree(data)
        return s

    def find(self):
        r, p, kids, n = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not x11.XQueryTree(self.d, self.root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(kids), ctypes.byref(n)):
            return None
        found = None
        for i in range(n.value):
            if self.title(kids[i]) == TITLE:
                found = kids[i]
        if kids:
            x11.XFree(kids)
        return found

    def attrs(self, w):
        a = XWindowAttributes()
        x11.XGetWindowAttributes(self.d, w, ctypes.byref(a))
        return a

    def pixel(self, w, x, y):
        img = x11.XGetImage(self.d, w, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return None
        v = x11.XGetPixel(img, 0, 0)
        ctypes.CDLL(None)  # keep ctypes happy; the 1x1 image is tiny and freed with the process
        return ((v >> 16) & 255, (v >> 8) & 255, v & 255)

    def close(self, w):
        ev = XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = w
        ev.xclient.message_type = x11.XInternAtom(self.d, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = x11.XInternAtom(self.d, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(self.d, w, 0, 0, ctypes.byref(ev))
        x11.XFlush(self.d)


def tree(pid):
    """The process and all its descendants."""
    kids = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                kids.setdefault(ppid, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(kids.get(p, []))
    return out


def memory_kib(pid):
    """(RSS, PSS) of one process."""
    rss = pss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def one_run(build, x, settle):
    home = tempfile.mkdtemp(prefix="wendrix-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
               XDG_STATE_HOME=f"{home}/state", XDG_CACHE_HOME=f"{home}/cache",
               LD_PRELOAD=os.path.abspath(f"{build}/bench/libbench_first_call_probe.so"))
    err = tempfile.TemporaryFile()
    t0 = time.monotonic()
    app = subprocess.Popen([f"{build}/wendrix"], env=env, stdout=subprocess.DEVNULL, stderr=err)
    mapped = painted = None
    w = None
    try:
        while time.monotonic() - t0 < 30:
            if w is None:
                w = x.find()
            if w is not None and mapped is None and x.attrs(w).map_state == 2:
                mapped = time.monotonic() - t0
            if mapped is not None and all(x.pixel(w, *at) == rgb for at, rgb in PROBES):
                painted = time.monotonic() - t0
                break
            time.sleep(0.003)
        if painted is None:
            raise RuntimeError("the page was never painted")
        x.close(w)
        time.sleep(settle)
        procs = {p: (name(p), *memory_kib(p)) for p in tree(app.pid)}
        err.seek(0)
        first = [float(line.split()[1]) - t0 for line in err.read().decode(errors="replace").splitlines()
                 if line.startswith("first-command ")]
        return mapped, first[0] if first else None, painted, procs
    finally:
        app.kill()
        app.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    x = X()
    maps, firsts, paints, rss, pss = [], [], [], [], []
    last = None
    for i in range(runs):
        mapped, first, painted, procs = one_run(build, x, settle=3.0)
        maps.append(mapped)
        firsts.append(first if first is not None else float("nan"))
        paints.append(painted)
        rss.append(sum(r for _, r, _ in procs.values()))
        pss.append(sum(p for _, _, p in procs.values()))
        last = procs
        print(f"run {i + 1}: mapped {mapped * 1000:.0f} ms, first command {firsts[-1] * 1000:.0f} ms, "
              f"painted {painted * 1000:.0f} ms, RSS {rss[-1] / 1024:.0f} MiB, PSS {pss[-1] / 1024:.0f} MiB",
              flush=True)
    ms = lambda v: f"{statistics.median(v) * 1000:.0f} ms"
    print(f"median of {runs}: mapped {ms(maps)}, first command {ms(firsts)}, painted {ms(paints)}; "
          f"with the window hidden RSS {statistics.median(rss) / 1024:.0f} MiB, "
          f"PSS {statistics.median(pss) / 1024:.0f} MiB")
    for pid, (n, r, p) in sorted(last.items(), key=lambda kv: -kv[1][1]):
        print(f"  {n:<24} RSS {r / 1024:7.1f} MiB  PSS {p / 1024:7.1f} MiB")


if __name__ == "__main__":
    main()
