#!/usr/bin/env python3
"""Renders a WAV through an LV2 effect in a real Audacity 3.2 (Debian's) on a display of its own,
driven through Audacity's scripting pipe (mod-script-pipe).

  audacity-render.py --bundle B.lv2 --uri URI --command QimPitch --input in.wav --workdir DIR \
                     [--user-preset NAME SETTINGS ...] --render out.wav [SETTING ...] [--render ...]

Steps, each wait bounded; any failure exits 1 with one line on stderr:
  1. a fresh HOME in DIR with a pre-seeded audacity.cfg (its own TempDir, 32-bit float WAV export,
     the pipe module off), the bundle copied into a scratch LV2 folder;
  2. its own X display (Xvfb -displayfd picks a free one);
  3. registration: Audacity starts, checks the new plug-in in its `audacity --host` child and
     records it in pluginregistry.cfg; once the plug-in's entry is there, Audacity is ended by its
     process id (the check must have found it valid);
  4. user presets (--user-preset): written into Audacity's plug-in settings as if saved in the
     effect's dialog (SETTINGS as Audacity stores them, e.g. 'Pitch="7" Mix="100" ...', every
     parameter named), for renders to use as Use_Preset="User Preset:NAME";
  5. scripting: the pipe module on, Audacity started again; once it answers on its pipes (it drops
     commands while starting: they are retried), for each --render: Import2, SelectAll, the
     effect with the given settings (e.g. Use_Preset="Factory Preset:Octave Up"; none: as
     Audacity has them, the plug-in's defaults in a fresh home), Export2, RemoveTracks; renders
     run in the order given;
  6. Audacity and Xvfb are ended by their process ids; the parameters Audacity lists for the
     effect (its stored factory defaults, e.g. 'Bypass="0" ... Pitch="0"') are printed as
     "parameters: ...".
Audacity 3.2.4 applies settings given on an LV2 effect's command line (`QimPitch: Pitch=7`) to
nothing, for any LV2 effect, and reports OK; a preset's settings it applies.
Only one scripted Audacity per user can run at a time: its pipe names are fixed per user.
"""

import argparse
import base64
import errno
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import time

UID = os.getuid()
PIPE_TO = f"/tmp/audacity_script_pipe.to.{UID}"
PIPE_FROM = f"/tmp/audacity_script_pipe.from.{UID}"
# Audacity adds the relative path "lv2" to lilv's search path; a folder of that name in its working
# directory makes lilv_world_load_bundle crash (SIGSEGV) at start-up. Use another name, and start
# Audacity from the fresh HOME.
LV2_DIR_NAME = "lv2-bundles"


class Failure(Exception):
    pass


def log(msg):
    print(f"[{time.monotonic() - T0:6.2f}s] {msg}", file=sys.stderr, flush=True)


T0 = time.monotonic()
WORK = None  # the work folder, named in failure messages (it is kept when a run fails)
DEBUG = bool(os.environ.get("AUD_DEBUG"))
TIMINGS = {}


# ----------------------------------------------------------------------------------------- processes
def start_xvfb(workdir, timeout):
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=open(os.path.join(workdir, "xvfb.log"), "wb"),
                            stderr=subprocess.STDOUT)
    os.close(w)
    buf = b""
    deadline = time.monotonic() + timeout
    while not buf.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or proc.poll() is not None:
            stop_process(proc, "Xvfb")
            raise Failure("Xvfb did not report a display (see xvfb.log)")
        ready, _, _ = select.select([r], [], [], left)
        if ready:
            chunk = os.read(r, 64)
            if not chunk:
                break
            buf += chunk
    os.close(r)
    return proc, ":" + buf.decode().strip()


def children_of(pid):
    kids = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    kids.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return kids


def stop_process(proc, name, grace=5.0):
    """Ends one process we started by its pid. Its children (Audacity's `audacity --host` plug-in
    checker) go first, so that the parent is still there to reap them: a child orphaned by the
    kill stays a zombie until PID 1 gets round to it."""
    if proc is None or proc.poll() is not None:
        return
    kids = children_of(proc.pid)
    if DEBUG:
        for k in kids:
            try:
                with open(f"/proc/{k}/cmdline", "rb") as f:
                    cmd = f.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                cmd = "?"
            log(f"{name}: child {k} state {proc_state(k)}: {cmd}")
    for pid in kids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    while kids and time.monotonic() < deadline and any(is_running(k) for k in kids):
        time.sleep(0.05)
    try:
        proc.terminate()
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        log(f"{name} ignored SIGTERM; sending SIGKILL to pid {proc.pid}")
        proc.kill()
        proc.wait(grace)
    for pid in kids:
        if is_running(pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def proc_state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def is_running(pid):
    return proc_state(pid) not in (None, "Z", "X")


def other_audacity_running():
    mine = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                st = os.stat(f"/proc/{entry}")
                with open(f"/proc/{entry}/comm") as f:
                    comm = f.read().strip()
            except OSError:
                continue
            # Zombies (exited, not yet reaped) hold no pipes.
            if st.st_uid == UID and comm == "audacity" and is_running(int(entry)):
                mine.append(int(entry))
    return mine


# ---------------------------------------------------------------------------------------- config
def write_config(home, tempdir, pipe_enabled, previous=None):
    cfgdir = os.path.join(home, ".config", "audacity")
    os.makedirs(cfgdir, exist_ok=True)
    path = os.path.join(cfgdir, "audacity.cfg")
    if previous is None:
        # Without PrefsVersion and [Version] Audacity resets the file and shows its Welcome window.
        text = ("PrefsVersion=1.1.1r1\n"
                "[Version]\nMajor=3\nMinor=2\nMicro=4\n"
                "[GUI]\nShowSplashScreen=0\n"
                f"[Directories]\nTempDir={tempdir}\n"
                "[FileFormats]\nExportFormat_SF1=65536\n"      # SF_FORMAT_WAV
                "[FileFormats/ExportFormat_SF1_Type]\nWAV_10000=6\n"  # SF_FORMAT_FLOAT
                "[Module]\nmod-script-pipe=0\n")
    else:
        with open(path) as f:
            text = f.read()
        # A killed Audacity leaves its unsaved project listed: the next start would open the
        # crash-recovery dialog and block. Drop the section; the pass's TempDir is deleted too.
        text = re.sub(r"^\[ActiveProjects\]\n(?:[^\[\n][^\n]*\n)*", "", text, flags=re.M)
        text = re.sub(r"^mod-script-pipe=\d+$", f"mod-script-pipe={1 if pipe_enabled else 0}", text, flags=re.M)
    with open(path, "w") as f:
        f.write(text)
    return path


def registry_entry(home, uri):
    """(Valid, Enabled) of the plug-in's entry in pluginregistry.cfg, or None while absent."""
    path = os.path.join(home, ".config", "audacity", "pluginregistry.cfg")
    try:
        with open(path, errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    for section in re.split(r"^\[", text, flags=re.M):
        if re.search(rf"^Path={re.escape(uri)}$", section, flags=re.M):
            valid = re.search(r"^Valid=(\d)", section, flags=re.M)
            enabled = re.search(r"^Enabled=(\d)", section, flags=re.M)
            if valid and enabled:
                return valid.group(1) == "1", enabled.group(1) == "1"
    return None


PLUGIN_SETTINGS = os.path.join(".config", "audacity", "pluginsettings.cfg")


def cfg_section_name(text):
    """A wxFileConfig group name as Audacity writes it: '=' escaped."""
    return text.replace("=", "\\=")


def settings_group(home, uri):
    """The group of pluginsettings.cfg that holds the effect's settings: "pluginsettings/base64:"
    and the base64 of its plug-in ID without the trailing "_" + URI (the ID is in the registry,
    base64 as the registry's group name)."""
    path = os.path.join(home, ".config", "audacity", "pluginregistry.cfg")
    with open(path, errors="replace") as f:
        text = f.read()
    for section in re.split(r"^\[", text, flags=re.M):
        if re.search(rf"^Path={re.escape(uri)}$", section, flags=re.M):
            encoded = re.match(r"pluginregistry/Effect/base64\\:([^\]]+)\]", section)
            if encoded:
                plugin_id = base64.b64decode(encoded.group(1).replace("\\=", "=")).decode()
                if plugin_id.endswith("_" + uri):
                    key = plugin_id[:-len(uri) - 1]
                    return "pluginsettings/base64\\:" + cfg_section_name(base64.b64encode(key.encode()).decode())
    raise Failure(f"no registry entry with an ID for {uri} in {path}")


def write_user_presets(home, group, presets):
    with open(os.path.join(home, PLUGIN_SETTINGS), "a") as f:
        for name, settings in presets:
            f.write(f"[{group}/private/UserPresets/{name}]\nParameters={settings}\n")


def stored_settings(home, group, name):
    """The Parameters= line of one of the effect's stored settings (FactoryDefaults, CurrentSettings,
    UserPresets/NAME), or None."""
    try:
        with open(os.path.join(home, PLUGIN_SETTINGS), errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    m = re.search(rf"^\[{re.escape(group)}/private/{re.escape(name)}\]\n(?:[^\[\n][^\n]*\n)*?Parameters=([^\n]*)$",
                  text, flags=re.M)
    return m.group(1) if m else None


def start_audacity(home, lv2dir, display, logname):
    env = dict(os.environ, HOME=home, LV2_PATH=lv2dir, DISPLAY=display)
    for var in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XAUTHORITY"):
        env.pop(var, None)
    return subprocess.Popen(["audacity"], cwd=home, env=env, stdin=subprocess.DEVNULL,
                            stdout=open(logname, "wb"), stderr=subprocess.STDOUT)


# ------------------------------------------------------------------------------------------ pipes
class Pipe:
    def __init__(self, proc, timeout):
        self.proc = proc
        deadline = time.monotonic() + timeout
        # Audacity's pipe thread creates both FIFOs, then blocks opening "to" for reading.
        self.to_fd = None
        while self.to_fd is None:
            if proc.poll() is not None:
                raise Failure(f"Audacity exited (code {proc.returncode}) before its script pipe opened")
            if time.monotonic() > deadline:
                raise Failure(f"{PIPE_TO} got no reader within {timeout:.0f} s "
                              "(mod-script-pipe not loaded? check [Module] in audacity.cfg)")
            try:
                self.to_fd = os.open(PIPE_TO, os.O_WRONLY | os.O_NONBLOCK)
            except OSError as e:
                if e.errno not in (errno.ENOENT, errno.ENXIO):
                    raise
                time.sleep(0.1)
        os.set_blocking(self.to_fd, True)
        # O_RDWR never blocks on a FIFO and keeps select() from reporting EOF while Audacity has
        # not opened its end yet.
        while not os.path.exists(PIPE_FROM):
            if time.monotonic() > deadline:
                raise Failure(f"{PIPE_FROM} did not appear within {timeout:.0f} s")
            time.sleep(0.1)
        self.from_fd = os.open(PIPE_FROM, os.O_RDWR | os.O_NONBLOCK)
        self.buf = b""

    def _read_until(self, done, cmd, deadline):
        while True:
            result = done()
            if result is not None:
                return result
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure(f"no answer to '{cmd}' in time")
            if self.proc.poll() is not None:
                raise Failure(f"Audacity exited (code {self.proc.returncode}) while running '{cmd}'")
            ready, _, _ = select.select([self.from_fd], [], [], min(left, 0.5))
            if ready:
                try:
                    self.buf += os.read(self.from_fd, 65536)
                except BlockingIOError:
                    pass

    def wait_ready(self, timeout):
        """Sends Message: with a fresh token until Audacity echoes it. While it is still starting it
        answers a bare newline and drops the command (it never runs it later). Help: is no good
        here: its JSON reply itself starts with a newline. Returns the number of tries."""
        deadline = time.monotonic() + timeout
        for tries in range(1, 10000):
            token = f"qim-ready-{tries}"
            os.write(self.to_fd, f'Message: Text="{token}"\n'.encode())

            def done():
                if self.buf.startswith(b"\n"):
                    self.buf = self.buf[1:]
                    return False
                m = re.search(rb"BatchCommand finished: [^\n]*\n\n", self.buf)
                if m:
                    text, self.buf = self.buf[:m.end()], self.buf[m.end():]
                    return token.encode() in text
                return None

            if self._read_until(done, "Message:", deadline):
                return tries
            if DEBUG:
                log("bare newline: not ready yet")
            time.sleep(0.25)
        raise Failure("Audacity never became ready")

    def command(self, cmd, timeout):
        """Sends one command once Audacity is ready; returns (ok, text). A reply ends with the line
        "BatchCommand finished: OK" (or "...: Failed!") and an empty line."""
        os.write(self.to_fd, (cmd + "\n").encode())

        def done():
            m = re.search(rb"BatchCommand finished: [^\n]*\n\n", self.buf)
            if m:
                text, self.buf = self.buf[:m.end()].decode(errors="replace"), self.buf[m.end():]
                return text
            return None

        text = self._read_until(done, cmd, time.monotonic() + timeout)
        if DEBUG:
            log(f"reply to {cmd!r}: {text[-200:]!r}")
        return "BatchCommand finished: OK" in text, text

    def close(self):
        for fd in (self.to_fd, self.from_fd):
            try:
                os.close(fd)
            except OSError:
                pass


def run_checked(pipe, cmd, timeout):
    t = time.monotonic()
    ok, text = pipe.command(cmd, timeout)
    TIMINGS[cmd.split(":")[0]] = time.monotonic() - t
    if not ok:
        raise Failure(f"Audacity refused '{cmd}': {text.strip() or '(empty answer)'}")
    log(f"{cmd} OK ({TIMINGS[cmd.split(':')[0]]:.2f} s)")
    return text


# ------------------------------------------------------------------------------------------ main
def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bundle", required=True, help="the .lv2 bundle folder")
    ap.add_argument("--uri", required=True, help="the plug-in's LV2 URI (its registry Path)")
    ap.add_argument("--command", required=True, help="the effect's scripting command, e.g. QimPitch")
    ap.add_argument("--input", required=True, help="the WAV to import")
    ap.add_argument("--render", required=True, action="append", nargs="+", metavar="ARG",
                    help="OUT.wav (the 32-bit float WAV to export) then the effect's settings, "
                         "each KEY=VALUE as the effect's scripting command takes them")
    ap.add_argument("--user-preset", action="append", nargs=2, default=[], metavar=("NAME", "SETTINGS"),
                    help="a user preset of the effect, its settings as Audacity stores them")
    ap.add_argument("--workdir", required=True, help="an empty folder for Audacity's home and logs")
    ap.add_argument("--register-timeout", type=float, default=120.0)
    ap.add_argument("--step-timeout", type=float, default=60.0)
    args = ap.parse_args()

    bundle = os.path.abspath(args.bundle.rstrip("/"))
    if not os.path.isdir(bundle) or not os.path.exists(os.path.join(bundle, "manifest.ttl")):
        raise Failure(f"{bundle}: not an LV2 bundle (no manifest.ttl)")
    for tool in ("audacity", "Xvfb"):
        if shutil.which(tool) is None:
            raise Failure(f"{tool} is not installed (apt-get install audacity xvfb)")
    if not os.path.exists("/usr/lib/audacity/modules/mod-script-pipe.so"):
        raise Failure("mod-script-pipe.so is missing from /usr/lib/audacity/modules")
    running = other_audacity_running()
    if running:
        raise Failure(f"Audacity already runs for uid {UID} (pids {running}); its script pipes are per "
                      "user, so a second scripted instance cannot be told apart")

    global WORK
    work = WORK = os.path.abspath(args.workdir)
    in_wav = os.path.abspath(args.input)
    renders = [(os.path.abspath(r[0]), r[1:]) for r in args.render]
    home = os.path.join(work, "home")
    lv2dir = os.path.join(work, LV2_DIR_NAME)
    os.makedirs(home)
    os.makedirs(lv2dir)
    shutil.copytree(bundle, os.path.join(lv2dir, os.path.basename(bundle)))

    # Stale FIFOs of an Audacity that is no longer running (checked above) would hand our commands
    # to nobody; the module recreates them at start-up.
    for p in (PIPE_TO, PIPE_FROM):
        if os.path.exists(p):
            os.remove(p)

    xvfb = aud = pipe = None
    try:
        xvfb, display = start_xvfb(work, 15)
        log(f"Xvfb on {display}")

        # Pass 1: registration, pipe module off (the `--host` checker would load it too and
        # recreate the FIFOs under the main process).
        tempdir1 = os.path.join(work, "tmp1")
        write_config(home, tempdir1, pipe_enabled=False)
        t = time.monotonic()
        aud = start_audacity(home, lv2dir, display, os.path.join(work, "audacity-pass1.log"))
        entry = None
        deadline = t + args.register_timeout
        while entry is None:
            if aud.poll() is not None:
                raise Failure(f"Audacity exited (code {aud.returncode}) during the plug-in check "
                              "(see audacity-pass1.log)")
            if time.monotonic() > deadline:
                raise Failure(f"the plug-in was not registered within {args.register_timeout:.0f} s")
            time.sleep(0.2)
            entry = registry_entry(home, args.uri)
        TIMINGS["registration"] = time.monotonic() - t
        valid, enabled = entry
        log(f"registered after {TIMINGS['registration']:.1f} s: Valid={int(valid)} Enabled={int(enabled)}")
        if not valid:
            raise Failure("Audacity's plug-in check refused the plug-in (Valid=0 in pluginregistry.cfg; "
                          "it shows it as 'Incompatible plugin(s) found')")
        if not enabled:
            raise Failure("the plug-in is registered but disabled (Enabled=0)")
        stop_process(aud, "Audacity (pass 1)")
        aud = None
        shutil.rmtree(tempdir1, ignore_errors=True)

        if args.user_preset:
            write_user_presets(home, settings_group(home, args.uri), args.user_preset)

        # Pass 2: scripting.
        write_config(home, None, pipe_enabled=True, previous=True)
        for p in (PIPE_TO, PIPE_FROM):
            if os.path.exists(p):
                os.remove(p)
        t = time.monotonic()
        aud = start_audacity(home, lv2dir, display, os.path.join(work, "audacity-pass2.log"))
        pipe = Pipe(aud, args.step_timeout)
        tries = pipe.wait_ready(args.step_timeout)
        TIMINGS["start-to-ready"] = time.monotonic() - t
        log(f"Audacity answers after {TIMINGS['start-to-ready']:.1f} s ({tries} tries)")

        ok, text = pipe.command("GetInfo: Type=Commands Format=Brief", args.step_timeout)
        if ok and f'"{args.command}"' not in text:
            raise Failure(f"no scripting command '{args.command}' (the plug-in is not loaded as an "
                          "effect)")
        for out_wav, settings in renders:
            run_checked(pipe, f'Import2: Filename="{in_wav}"', args.step_timeout)
            run_checked(pipe, "SelectAll:", args.step_timeout)
            run_checked(pipe, " ".join([f"{args.command}:"] + settings), args.step_timeout)
            run_checked(pipe, f'Export2: Filename="{out_wav}" NumChannels=2', args.step_timeout)
            run_checked(pipe, "RemoveTracks:", args.step_timeout)
    finally:
        if pipe is not None:
            pipe.close()
        stop_process(aud, "Audacity")
        stop_process(xvfb, "Xvfb")
        if not other_audacity_running():
            for p in (PIPE_TO, PIPE_FROM):
                if os.path.exists(p):
                    os.remove(p)

    for out_wav, _ in renders:
        if not os.path.exists(out_wav):
            raise Failure(f"Export2 reported OK but wrote no {out_wav}")
    parameters = stored_settings(home, settings_group(home, args.uri), "FactoryDefaults")
    print(f"parameters: {parameters}" if parameters is not None
          else "parameters: (Audacity stored none for the effect)")
    print("timings: " + ", ".join(f"{k} {v:.2f} s" for k, v in TIMINGS.items())
          + f", total {time.monotonic() - T0:.1f} s")


if __name__ == "__main__":
    try:
        main()
    except Failure as e:
        print(f"FAIL: {e}" + (f" [logs in {WORK}]" if WORK else ""), file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt:
        print("FAIL: interrupted", file=sys.stderr)
        sys.exit(130)
