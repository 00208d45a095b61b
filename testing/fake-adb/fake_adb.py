#!/usr/bin/python3
"""A stand-in for the Android Debug Bridge executable, for tests.

Select it with ADB_PATH (or build an AdbClient on its path). It reads a scenario, a JSON file
named by FAKE_ADB_SCENARIO, and keeps everything it does inside the test's folder (the
scenario's "root", else the folder that holds the scenario file):

  <root>/.fake-adb/calls.jsonl   one JSON array per bridge invocation: its argv, as given
  <root>/.fake-adb/tools.jsonl   one JSON object per phone tool run by a shell line:
                                 {"tool": "pm", "args": [...]} (device paths as the phone sees them)
  <root>/.fake-adb/state.json    forwards, reverses, settings, running servers, installs, ...
  <root>/.fake-adb/sockets/<N>   where a forward to localabstract:N connects (a Unix socket
                                 that a fake device server listens on)
  <root>/device/...              the phone's file system (/data/local/tmp, /sdcard, ...)

Scenario keys (all optional):
  "devices":        [{"serial": "emulator-5554", "state": "device",
                      "extra": "product:sdk model:Pixel_7 device:emu transport_id:1"}]
  "devices_output": raw text printed by "devices" instead of the listing built from "devices"
  "adb":            rules for bridge invocations, matched against the argv joined with spaces
  "tools":          {"dumpsys": [rules], ...} rules for phone tools, matched against their
                    arguments joined with spaces
  a rule:           {"match": "<regex, searched>", "stdout": "...", "stderr": "...",
                     "exit": 0, "delay": 0.5, "tail": "...", "repeat": 1}; the first matching
                    rule wins; a rule with only a delay waits and then lets the default
                    behaviour answer; "tail" follows stdout "repeat" times (large outputs);
                    "hold": seconds to stay, output written, before the exit (an answer
                    that does not end); "wait_for": a path (relative: to the root) that
                    must exist before the rule goes on, waited for up to 60 s (a gate the
                    test opens)
  "settings":       {"global": {"stay_on_while_plugged_in": "3"}} initial phone settings
  "packages", "system_packages": package names for "pm list packages -3" / "-s"
  "dumpsys":        {"battery": "<text>", ...} output of "dumpsys <first argument>"
  "ip_route":       output of "ip route"
  "server":         {"command": [argv...]} run (exec) by app_process for com.tesk.server.Server,
                    with the server's options appended; without it a server start idles until
                    it is killed, and the listing modes print nothing. The command runs with
                    FAKE_ADB_ROOT, FAKE_ADB_DEVICE (the phone's /), FAKE_ADB_SERIAL and
                    FAKE_ADB_SOCKETS set: a fake device server listens on the Unix socket
                    $FAKE_ADB_SOCKETS/<socket name>, where "forward tcp:P localabstract:<name>"
                    relays the connections made to 127.0.0.1:P
  "relay":          {"accept_limit": N} after N connections relayed to the device's socket,
                    a forward's relay closes its listening port, so that later TCP connects to
                    it are refused while the relayed ones go on; connections closed at once
                    because nothing listens on the device side yet are not counted. A connect
                    made before the device's first reply on the Nth connection may still be
                    taken by the system and then reset. Without it a relay accepts for as
                    long as its forward exists

Shell lines ("adb shell a b c") are joined with single spaces like the real bridge and run by
/bin/sh with the device paths rewritten into <root>/device and a PATH that holds only the
recording fakes of the phone's tools and a few harmless host tools (no other host program can
run). pkill only ever signals the fake servers that this bridge started for the same root.
"""

import contextlib
import fcntl
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

SELF = os.path.realpath(__file__)

# Phone tools that are replaced by recording fakes.
PHONE_TOOLS = [
    "pm", "am", "cmd", "dumpsys", "settings", "input", "screencap", "pkill", "ip",
    "app_process", "rm", "ls", "touch", "id", "monkey", "wm", "getprop", "svc", "reboot",
    "mkdir", "cp", "mv", "chmod",
]
# Host tools that may run as they are: they only read, or write to standard output.
HOST_TOOLS = ["sh", "cat", "head", "tail", "echo", "printf", "true", "false", "test", "[",
              "grep", "tr", "cut", "wc", "sleep", "base64"]

SERVER_CLASS = "com.tesk.server.Server"
RELAY_MAX_SECONDS = 600

# A device path inside a shell line: /data..., /sdcard..., /storage..., standing at the start
# of a word (or right after "file://"), not inside a longer host path.
DEVICE_PATH = re.compile(r"(?:(?<=file://)|(?<![\w/.~-]))/(?=(?:data|sdcard|storage)(?:/|\b))")


def text(arg):
    """An argument as JSON-safe text: bytes that are not UTF-8 become U+FFFD."""
    return os.fsencode(arg).decode("utf-8", "replace")


def fail(message, code=1):
    sys.stderr.write(message + "\n")
    sys.exit(code)


class Fake:
    def __init__(self):
        scenario_path = os.environ.get("FAKE_ADB_SCENARIO")
        if not scenario_path:
            fail("fake-adb: FAKE_ADB_SCENARIO is not set", 2)
        try:
            with open(scenario_path, encoding="utf-8") as f:
                self.scenario = json.load(f)
        except (OSError, ValueError) as e:
            fail(f"fake-adb: cannot read the scenario {scenario_path}: {e}", 2)
        root = self.scenario.get("root") or os.path.dirname(os.path.abspath(scenario_path))
        self.root = os.path.realpath(root)
        self.meta = os.path.join(self.root, ".fake-adb")
        self.device = os.path.join(self.root, "device")
        self.bin = os.path.join(self.meta, "bin")
        self.sockets = os.path.join(self.meta, "sockets")
        for d in (self.meta, self.sockets, os.path.join(self.device, "data", "local", "tmp"),
                  os.path.join(self.device, "sdcard")):
            os.makedirs(d, exist_ok=True)

    # ---- files inside the test folder -------------------------------------------------

    @contextlib.contextmanager
    def locked(self):
        with open(os.path.join(self.meta, "lock"), "a") as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            try:
                yield
            finally:
                fcntl.flock(f, fcntl.LOCK_UN)

    def append_jsonl(self, name, value):
        with self.locked(), open(os.path.join(self.meta, name), "a", encoding="utf-8") as f:
            f.write(json.dumps(value) + "\n")

    def read_state(self):
        try:
            with open(os.path.join(self.meta, "state.json"), encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def write_state(self, state):
        path = os.path.join(self.meta, "state.json")
        tmp = path + f".{os.getpid()}.tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(state, f, indent=1)
        os.replace(tmp, path)

    @contextlib.contextmanager
    def state(self):
        """Read-modify-write of the state file under the lock."""
        with self.locked():
            state = self.read_state()
            yield state
            self.write_state(state)

    def inside(self, path, base=None):
        base = base or self.root
        real = os.path.realpath(path)
        return real == base or real.startswith(base + os.sep)

    def local_path(self, path):
        """A PC-side path of a transfer: it must lie inside the test folder."""
        if not self.inside(path):
            fail(f"fake-adb: refusing the local path {path}: it is outside the test folder")
        return path

    def device_path(self, path):
        """A phone path of a transfer, as a path under <root>/device."""
        if not path.startswith("/"):
            path = "/" + path
        mapped = os.path.normpath(self.device + path)
        if not self.inside(mapped, self.device):
            fail(f"adb: error: remote path {path} is outside the device")
        return mapped

    def map_line(self, line):
        return DEVICE_PATH.sub(lambda m: self.device + "/", line)

    def unmap(self, text):
        return text.replace(self.device + "/", "/")

    # ---- scenario rules -------------------------------------------------------------------

    def answer_by_rule(self, rules, joined):
        """Applies the first matching rule; exits when the rule gives the answer."""
        for rule in rules or []:
            if re.search(rule.get("match", ""), joined):
                if rule.get("wait_for"):
                    gate = os.path.join(self.root, rule["wait_for"])
                    until = time.monotonic() + 60
                    while not os.path.exists(gate) and time.monotonic() < until:
                        time.sleep(0.02)
                if rule.get("delay"):
                    time.sleep(float(rule["delay"]))
                if any(k in rule for k in ("stdout", "stderr", "exit", "tail")):
                    sys.stdout.write(rule.get("stdout", ""))
                    sys.stdout.write(rule.get("tail", "") * int(rule.get("repeat", 1)))
                    sys.stderr.write(rule.get("stderr", ""))
                    sys.stdout.flush()
                    sys.stderr.flush()
                    if rule.get("hold"):
                        time.sleep(float(rule["hold"]))
                    sys.exit(int(rule.get("exit", 0)))
                return

    # ---- process helpers ---------------------------------------------------------------------

    def ours(self, pid):
        """True when pid is alive and was started for this test folder."""
        try:
            with open(f"/proc/{pid}/status") as f:
                if re.search(r"^State:\s+Z", f.read(), re.M):
                    return False
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            return False
        return ("FAKE_ADB_ROOT=" + self.root).encode() in env

    def stop_process(self, pid):
        if not self.ours(pid):
            return
        with contextlib.suppress(OSError):
            os.kill(pid, signal.SIGTERM)
        for _ in range(100):
            if not self.ours(pid):
                return
            time.sleep(0.01)
        with contextlib.suppress(OSError):
            os.kill(pid, signal.SIGKILL)


# ================================ the bridge ================================================

def adb_main(fake, argv):
    fake.append_jsonl("calls.jsonl", [text(a) for a in argv])
    os.environ["FAKE_ADB_ROOT"] = fake.root
    fake.answer_by_rule(fake.scenario.get("adb"), " ".join(argv))
    args = list(argv)
    serial = None
    while args and args[0] in ("-s", "-t", "-H", "-P", "-d", "-e"):
        if args[0] in ("-d", "-e"):
            args = args[1:]
            continue
        if len(args) < 2:
            fail(f"adb: option {args[0]} needs an argument")
        if args[0] == "-s":
            serial = args[1]
        args = args[2:]
    if not args:
        fail("adb: no command given")
    cmd, rest = args[0], args[1:]
    if cmd == "devices":
        return cmd_devices(fake, rest)
    if cmd in ("connect", "disconnect"):
        return cmd_connect(fake, cmd, rest)
    if cmd in ("start-server", "kill-server"):
        return 0
    if cmd == "version":
        print("Android Debug Bridge version 1.0.41 (fake)")
        return 0
    handlers = {"shell": cmd_shell, "push": cmd_push, "pull": cmd_pull, "install": cmd_install,
                "forward": cmd_forward, "reverse": cmd_forward, "tcpip": cmd_tcpip}
    if cmd not in handlers:
        fail(f"adb: unknown command {cmd}")
    serial = pick_device(fake, serial)
    return handlers[cmd](fake, serial, cmd, rest)


def all_devices(fake):
    devices = [dict(d) for d in fake.scenario.get("devices", [])]
    for addr in fake.read_state().get("connected", []):
        if not any(d.get("serial") == addr for d in devices):
            devices.append({"serial": addr, "state": "device", "extra": ""})
    return devices


def pick_device(fake, serial):
    devices = all_devices(fake)
    if serial is None:
        if len(devices) == 1:
            serial = devices[0]["serial"]
        elif not devices:
            fail("adb: no devices/emulators found")
        else:
            fail("adb: more than one device/emulator")
    for d in devices:
        if d.get("serial") == serial:
            state = d.get("state", "device")
            if state != "device":
                fail(f"adb: device {state}")
            return serial
    fail(f"adb: device '{serial}' not found")


def cmd_devices(fake, rest):
    if "devices_output" in fake.scenario:
        sys.stdout.write(fake.scenario["devices_output"])
        return 0
    lines = ["List of devices attached"]
    for d in all_devices(fake):
        line = f"{d['serial']}\t{d.get('state', 'device')}"
        if "-l" in rest:
            line = f"{d['serial']:<22} {d.get('state', 'device')} {d.get('extra', '')}".rstrip()
        lines.append(line)
    sys.stdout.write("\n".join(lines) + "\n\n")
    return 0


def cmd_connect(fake, cmd, rest):
    with fake.state() as state:
        connected = state.setdefault("connected", [])
        if cmd == "connect":
            if len(rest) != 1:
                fail("adb: usage: adb connect HOST[:PORT]")
            addr = rest[0] if ":" in rest[0] else rest[0] + ":5555"
            if addr in connected:
                print(f"already connected to {addr}")
            else:
                connected.append(addr)
                print(f"connected to {addr}")
            return 0
        targets = rest or list(connected)
        for addr in targets:
            addr = addr if ":" in addr else addr + ":5555"
            if addr not in connected:
                fail(f"error: no such device '{addr}'")
            connected.remove(addr)
            print(f"disconnected {addr}")
        return 0


def cmd_tcpip(fake, serial, cmd, rest):
    if len(rest) != 1 or not rest[0].isdigit():
        fail("adb: usage: adb tcpip PORT")
    with fake.state() as state:
        state.setdefault("tcpip", {})[serial] = int(rest[0])
    print(f"restarting in TCP mode port: {rest[0]}")
    return 0


def cmd_push(fake, serial, cmd, rest):
    if len(rest) != 2:
        fail("adb: usage: push LOCAL REMOTE")
    local, remote = rest
    fake.local_path(local)
    if not os.path.isfile(local):
        fail(f"adb: error: cannot stat '{local}': No such file or directory")
    target = fake.device_path(remote)
    if remote.endswith("/") or os.path.isdir(target):
        target = os.path.join(target, os.path.basename(local))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(local, target)
    print(f"{text(local)}: 1 file pushed, 0 skipped. ({os.path.getsize(local)} bytes in 0.001s)")
    return 0


def cmd_pull(fake, serial, cmd, rest):
    if len(rest) != 2:
        fail("adb: usage: pull REMOTE LOCAL")
    remote, local = rest
    source = fake.device_path(remote)
    fake.local_path(local)
    if os.path.isdir(source):
        # As the real bridge: a folder goes to LOCAL when it does not exist yet, else into
        # LOCAL/<its last path part> ("folder/." into an existing folder copies what it holds).
        target = local
        if os.path.isdir(local):
            target = os.path.normpath(os.path.join(local, os.path.basename(remote.rstrip("/") or "/")))
        elif os.path.exists(local):
            fail(f"adb: error: failed to create directory '{local}': File exists")
        count = sum(len(files) for _, _, files in os.walk(source))
        shutil.copytree(source, target, dirs_exist_ok=True)
        print(f"{remote}: {count} files pulled, 0 skipped.")
        return 0
    if not os.path.isfile(source):
        fail(f"adb: error: failed to stat remote object '{remote}': No such file or directory")
    if os.path.isdir(local):
        local = os.path.join(local, os.path.basename(source))
    try:
        shutil.copyfile(source, local)
    except OSError as e:
        fail(f"adb: error: cannot create '{local}': {e.strerror}")
    print(f"{remote}: 1 file pulled, 0 skipped.")
    return 0


def cmd_install(fake, serial, cmd, rest):
    files = [a for a in rest if not a.startswith("-")]
    if len(files) != 1:
        fail("adb: usage: install [-r] [-t] PACKAGE")
    apk = fake.local_path(files[0])
    if not os.path.isfile(apk):
        fail(f"adb: failed to stat {apk}: No such file or directory")
    with fake.state() as state:
        state.setdefault("installed", []).append({"serial": serial, "apk": text(apk), "options": rest[:-1]})
    print("Performing Streamed Install\nSuccess")
    return 0


# ---- forward / reverse ------------------------------------------------------------------------

def cmd_forward(fake, serial, cmd, rest):
    key = "forwards" if cmd == "forward" else "reverses"
    if rest[:1] == ["--list"]:
        for f in fake.read_state().get(key, []):
            if cmd == "forward" or f["serial"] == serial:
                print(f"{f['serial']} {f['local']} {f['remote']}")
        return 0
    if rest[:1] == ["--remove-all"]:
        with fake.state() as state:
            keep = [f for f in state.get(key, []) if cmd == "reverse" and f["serial"] != serial]
            gone = [f for f in state.get(key, []) if f not in keep]
            state[key] = keep
        for f in gone:
            stop_relay(fake, f)
        return 0
    if rest[:1] == ["--remove"]:
        if len(rest) != 2:
            fail(f"adb: usage: {cmd} --remove LOCAL")
        with fake.state() as state:
            found = [f for f in state.get(key, []) if f["local"] == rest[1] and f["serial"] == serial]
            state[key] = [f for f in state.get(key, []) if f not in found]
        if not found:
            fail(f"adb: error: listener '{rest[1]}' not found")
        for f in found:
            stop_relay(fake, f)
        return 0
    no_rebind = rest[:1] == ["--no-rebind"]
    if no_rebind:
        rest = rest[1:]
    if len(rest) != 2 or not re.fullmatch(r"tcp:\d+", rest[0]):
        fail(f"adb: usage: {cmd} [--no-rebind] LOCAL REMOTE")
    local, remote = rest
    with fake.state() as state:
        old = [f for f in state.get(key, []) if f["local"] == local and
               (cmd == "forward" or f["serial"] == serial)]
        if old and no_rebind:
            fail(f"adb: error: cannot rebind existing socket")
        state[key] = [f for f in state.get(key, []) if f not in old]
    for f in old:
        stop_relay(fake, f)
    entry = {"serial": serial, "local": local, "remote": remote}
    if cmd == "forward" and remote.startswith("localabstract:"):
        port, pid = start_relay(fake, int(local[4:]), remote[len("localabstract:"):])
        entry.update({"local": f"tcp:{port}", "relay_pid": pid})
        if local == "tcp:0":
            print(port)
    with fake.state() as state:
        state.setdefault(key, []).append(entry)
    return 0


def socket_path(fake, name):
    return os.path.join(fake.sockets, name.replace("/", "_"))


def start_relay(fake, port, name):
    """Listens on 127.0.0.1:port and relays every connection to the fake device's Unix socket
    <root>/.fake-adb/sockets/<name>, like the real bridge's forward to an abstract socket.
    The relay runs as a detached process; it ends when its forward is removed."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind(("127.0.0.1", port))
    except OSError as e:
        fail(f"adb: error: cannot bind listener: {e.strerror}")
    listener.listen(16)
    port = listener.getsockname()[1]
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid:
        listener.close()
        return port, pid
    try:
        os.setsid()
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        serve_relay(fake, listener, f"tcp:{port}", socket_path(fake, name))
    finally:
        os._exit(0)


def serve_relay(fake, listener, local, target):
    limit = (fake.scenario.get("relay") or {}).get("accept_limit")
    relayed = 0
    if limit is not None and limit <= 0:
        listener.close()
        listener = None
    else:
        listener.settimeout(0.25)
    started = time.monotonic()
    seen = False  # the bridge lists this relay's forward just after starting it
    while time.monotonic() < started + RELAY_MAX_SECONDS and os.path.isdir(fake.meta):
        listed = any(f.get("relay_pid") == os.getpid()
                     for f in fake.read_state().get("forwards", []))
        seen = seen or listed
        if not listed and (seen or time.monotonic() > started + 5):
            break
        if listener is None:
            # The port is closed; the relayed connections run on until the forward goes.
            time.sleep(0.25)
            continue
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        except OSError:
            break
        # The device side is connected here, before the next accept, so that the device
        # accepts the connections in the order the PC made them (as the real bridge keeps
        # them), and so that a limit closes the port in time.
        upstream = connect_device(target)
        if upstream is None:
            conn.close()
            continue
        relayed += 1
        if limit is not None and relayed >= limit:
            # Closed before any byte is relayed, so that a peer that waits for the device's
            # first byte only connects again once the port refuses.
            listener.close()
            listener = None
        threading.Thread(target=relay_connection, args=(conn, target, upstream), daemon=True).start()


def connect_device(target):
    upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        upstream.connect(target)
    except OSError:
        upstream.close()
        return None
    return upstream


def relay_connection(conn, target, upstream=None):
    if upstream is None:
        upstream = connect_device(target)
    if upstream is None:
        conn.close()  # nothing listens on the device side yet: the peer sees the close
        return

    def pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        with contextlib.suppress(OSError):
            dst.shutdown(socket.SHUT_WR)

    t = threading.Thread(target=pump, args=(upstream, conn), daemon=True)
    t.start()
    pump(conn, upstream)
    t.join()
    conn.close()
    upstream.close()


def stop_relay(fake, entry):
    if entry.get("relay_pid"):
        fake.stop_process(entry["relay_pid"])


# ---- shell ------------------------------------------------------------------------------------

def ensure_bin(fake):
    with fake.locked():
        os.makedirs(fake.bin, exist_ok=True)
        for tool in PHONE_TOOLS:
            link = os.path.join(fake.bin, tool)
            if not os.path.lexists(link):
                os.symlink(SELF, link)
        for tool in HOST_TOOLS:
            link = os.path.join(fake.bin, tool)
            host = shutil.which(tool, path="/usr/bin:/bin")
            if host and not os.path.lexists(link):
                os.symlink(host, link)


def cmd_shell(fake, serial, cmd, rest):
    while rest and rest[0] in ("-n", "-T", "-t", "-x"):
        rest = rest[1:]
    if not rest:
        fail("fake-adb: an interactive shell is not supported")
    ensure_bin(fake)
    line = fake.map_line(" ".join(rest))
    env = {
        "PATH": fake.bin,
        "HOME": fake.device,
        "FAKE_ADB_ROOT": fake.root,
        "FAKE_ADB_SCENARIO": os.environ["FAKE_ADB_SCENARIO"],
        "FAKE_ADB_SERIAL": serial,
        "FAKE_ADB_DEVICE": fake.device,
        "FAKE_ADB_SOCKETS": fake.sockets,
        "LANG": "C.UTF-8",
    }
    sys.stdout.flush()
    sys.stderr.flush()
    proc = subprocess.Popen(["/bin/sh", "-c", line], env=env, cwd=fake.device,
                            start_new_session=True)
    watcher = start_watcher(proc.pid)
    try:
        rc = proc.wait()
    finally:
        with contextlib.suppress(OSError):
            os.kill(watcher, signal.SIGKILL)
            os.waitpid(watcher, 0)
    return rc if rc >= 0 else 128 - rc


def start_watcher(pgid):
    """A helper process that kills the shell's process group when this bridge process dies
    (the real bridge's device shell ends when its client goes away)."""
    parent = os.getpid()
    pid = os.fork()
    if pid:
        return pid
    try:
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)

        def end(*_):
            with contextlib.suppress(OSError):
                os.killpg(pgid, signal.SIGKILL)
            os._exit(0)

        signal.signal(signal.SIGTERM, end)
        try:
            import ctypes
            ctypes.CDLL(None, use_errno=True).prctl(1, int(signal.SIGTERM))  # PR_SET_PDEATHSIG
        except (OSError, AttributeError):
            pass
        while True:
            if os.getppid() != parent:
                end()
            try:
                os.killpg(pgid, 0)
            except OSError:
                os._exit(0)
            time.sleep(0.2)
    finally:
        os._exit(0)


# ================================ the phone's tools ===========================================

def tool_main(fake, name, args):
    shown = [fake.unmap(a) for a in args]
    fake.append_jsonl("tools.jsonl", {"tool": name, "args": shown})
    fake.answer_by_rule(fake.scenario.get("tools", {}).get(name), " ".join(shown))
    handler = TOOL_HANDLERS.get(name)
    return handler(fake, args) if handler else 0


def tool_settings(fake, args):
    if len(args) >= 3 and args[0] == "get":
        with fake.locked():
            value = fake.read_state().get("settings", {}).get(args[1], {}).get(args[2])
        if value is None:
            value = fake.scenario.get("settings", {}).get(args[1], {}).get(args[2], "null")
        print(value)
        return 0
    if len(args) >= 4 and args[0] == "put":
        with fake.state() as state:
            state.setdefault("settings", {}).setdefault(args[1], {})[args[2]] = args[3]
        return 0
    if len(args) >= 3 and args[0] == "delete":
        with fake.state() as state:
            state.setdefault("settings", {}).setdefault(args[1], {})[args[2]] = "null"
        return 0
    fail("usage: settings get|put|delete NAMESPACE KEY [VALUE]")


def tool_pm(fake, args):
    if args[:2] != ["list", "packages"]:
        return 0
    names = []
    if "-s" not in args:
        names += fake.scenario.get("packages", [])
    if "-3" not in args:
        names += fake.scenario.get("system_packages", [])
    for n in names:
        print(f"package:{n}")
    return 0


def tool_dumpsys(fake, args):
    text = fake.scenario.get("dumpsys", {}).get(args[0] if args else "", "")
    sys.stdout.write(text)
    return 0


def tool_ip(fake, args):
    if args[:1] == ["route"]:
        sys.stdout.write(fake.scenario.get("ip_route", ""))
    return 0


def device_file(fake, path):
    """A path a phone tool got: it must lie on the device (inside <root>/device)."""
    if not fake.inside(path, fake.device):
        fail(f"fake-adb: {path}: outside the device")
    return path


def tool_screencap(fake, args):
    files = [a for a in args if not a.startswith("-")]
    if files:
        with open(device_file(fake, files[0]), "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\nfake screenshot")
    return 0


def tool_touch(fake, args):
    for a in args:
        if not a.startswith("-"):
            with open(device_file(fake, a), "a"):
                pass
    return 0


def tool_rm(fake, args):
    force = any(a.startswith("-") and "f" in a for a in args)
    recursive = any(a.startswith("-") and ("r" in a or "R" in a) for a in args)
    rc = 0
    for a in args:
        if a.startswith("-"):
            continue
        path = device_file(fake, a)
        if os.path.isdir(path) and not os.path.islink(path):
            if recursive:
                shutil.rmtree(path)
            else:
                sys.stderr.write(f"rm: {fake.unmap(a)}: is a directory\n")
                rc = 1
        elif os.path.lexists(path):
            os.unlink(path)
        elif not force:
            sys.stderr.write(f"rm: {fake.unmap(a)}: No such file or directory\n")
            rc = 1
    return rc


def tool_ls(fake, args):
    opts = "".join(a[1:] for a in args if a.startswith("-"))
    paths = [a for a in args if not a.startswith("-")] or [fake.device]
    rc = 0
    for p in paths:
        path = device_file(fake, p)
        if not os.path.exists(path):
            sys.stderr.write(f"ls: {fake.unmap(p)}: No such file or directory\n")
            rc = 1
            continue
        if not os.path.isdir(path):
            print(fake.unmap(p))
            continue
        names = [n for n in os.listdir(path) if "a" in opts or not n.startswith(".")]
        if "t" in opts:
            names.sort(key=lambda n: (-os.lstat(os.path.join(path, n)).st_mtime_ns, n))
        else:
            names.sort()
        for n in names:
            print(n)
    return rc


def tool_id(fake, args):
    print("uid=2000(shell) gid=2000(shell) groups=2000(shell)")
    return 0


def tool_pkill(fake, args):
    pattern = None
    full = False
    i = 0
    while i < len(args):
        a = args[i]
        if a == "-f":
            full = True
        elif a.startswith("-") and pattern is None and a[1:].isalnum():
            pass  # a signal such as -9
        else:
            pattern = a
        i += 1
    if pattern is None:
        fail("pkill: no matching criteria specified", 2)
    try:
        regex = re.compile(pattern)
    except re.error as e:
        fail(f"pkill: invalid pattern: {e}", 2)
    killed = 0
    with fake.state() as state:
        servers = state.get("servers", [])
        for s in servers:
            text = s["cmdline"] if full else "app_process"
            if fake.ours(s["pid"]) and regex.search(text):
                with contextlib.suppress(OSError):
                    os.kill(s["pid"], signal.SIGTERM)
                s["killed"] = True
                killed += 1
        state["servers"] = [s for s in servers if not s.get("killed")]
    return 0 if killed else 1


def tool_app_process(fake, args):
    if SERVER_CLASS not in args:
        fail(f"app_process: no class given")
    options = args[args.index(SERVER_CLASS) + 1:]
    cmdline = " ".join(["app_process"] + [fake.unmap(a) for a in args])
    server = fake.scenario.get("server", {}).get("command")
    listing = "--list-apps" in options or "--dump-icons" in options
    if listing and not server:
        return 0
    with fake.state() as state:
        state.setdefault("servers", []).append({"pid": os.getpid(), "cmdline": cmdline})
        if "stay_awake=true" in options:
            # The phone's server keeps the screen on while it runs.
            state.setdefault("settings", {}).setdefault("global", {})["stay_on_while_plugged_in"] = "7"
    sys.stdout.flush()
    sys.stderr.flush()
    if server:
        os.execvp(server[0], list(server) + options)
    deadline = time.monotonic() + RELAY_MAX_SECONDS
    while time.monotonic() < deadline and os.path.isdir(fake.meta):
        time.sleep(0.2)
    return 0


TOOL_HANDLERS = {
    "settings": tool_settings, "pm": tool_pm, "dumpsys": tool_dumpsys, "ip": tool_ip,
    "screencap": tool_screencap, "touch": tool_touch, "rm": tool_rm, "ls": tool_ls,
    "id": tool_id, "pkill": tool_pkill, "app_process": tool_app_process,
}


def main():
    name = os.path.basename(sys.argv[0])
    fake = Fake()
    if name in PHONE_TOOLS:
        code = tool_main(fake, name, sys.argv[1:])
    else:
        code = adb_main(fake, sys.argv[1:])
    sys.stdout.flush()
    sys.exit(code or 0)


if __name__ == "__main__":
    main()
