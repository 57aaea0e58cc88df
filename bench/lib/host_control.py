"""The benchmarks' side of the real host: its settings file, its page's requests, and what /proc says
about a process. Used as a module by the bench scripts and as a command from bash:
    python3 bench/lib/host_control.py COMMAND ARGUMENTS...
"""
import base64
import json
import os
import re
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pinned  # noqa: E402


def inside_real_host(program, build):
    """Checks a bench program exists; unless this script already runs next to the real host (see
    bench/with-real-host.sh), runs it again there and never returns. False when the program is missing."""
    if not os.access(program, os.X_OK):
        print(f"missing program: {program} (build the default preset)", file=sys.stderr)
        return False
    if "VINTREL_HOST_URL" not in os.environ:
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        os.execv(os.path.join(root, "bench", "with-real-host.sh"),
                 ["with-real-host.sh", "--build", build, "--", sys.executable] + sys.argv)
    return True


def bench_options(doc, *extra):
    """Parses a bench script's command line: --build, --runs, --cores and --check, and the (name,
    type, default) options in extra; pins this script to the load core (see pinned.pin)."""
    import argparse
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(root, "build", "default"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cores", default=os.environ.get("BENCH_CORES", pinned.DEFAULT_CORES),
                        help="UNDER,LOAD: the host and the floors on UNDER, the driver and load on LOAD")
    parser.add_argument("--check", action="store_true")
    for name, kind, default in extra:
        parser.add_argument(name, type=kind, default=default)
    options = parser.parse_args()
    if options.runs < 1:
        parser.error("--runs takes at least 1")
    options.under, options.load = pinned.pin(options.cores)
    return options


def chatty_agent(build):
    """bench/chatty-agent of the build tree, with this script running next to the real host (see
    inside_real_host); nothing when the program is missing."""
    agent = os.path.join(build, "bench", "chatty-agent")
    return agent if inside_real_host(agent, build) else None


def configure(defaults_file, agent, arguments_json="[]"):
    """Writes the host's own defaults: the given agent and arguments, a silent control plane and no
    pause conditions. The host reads them again at each start from the page."""
    memory = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    services = ["ffmpeg.stitch_export.v1", "ffmpeg.transcode.v1", "ffmpeg.caption_burn.v1", "ffmpeg.audio_mix.v1"]
    if memory >= 64 << 30:
        services.append("q9.reference_480p.v1")
    configuration = {
        "controlPlaneURL": "http://127.0.0.1:9", "executablePath": agent, "arguments": json.loads(arguments_json),
        "region": "us-east", "maxSlots": 4, "minimumFreeDiskGB": 10, "launchAtLogin": False,
        "pauseOnBattery": False, "pauseOnThermalPressure": False, "enabledServices": services,
        "remotionProjectRoot": "", "maxCacheGB": 40, "maxScratchGB": 60, "scheduleEnabled": False,
        "scheduleStartHour": 22, "scheduleEndHour": 8, "allocatedWorkStorageGB": 100,
        "maxCpuPercentWhenIdle": 70, "maxCpuPercentWhenInUse": 35, "containerInstancesEnabled": False,
    }
    data = base64.b64encode(json.dumps(configuration).encode()).decode()
    os.makedirs(os.path.dirname(defaults_file), mode=0o700, exist_ok=True)
    temporary = defaults_file + ".new"
    with open(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
        json.dump({"vintrel.agent.configuration.v1": {"data": data}}, out)
    os.replace(temporary, defaults_file)


def page_url(redirect_page):
    """The tokened page address inside the private redirect page the host opened."""
    match = re.search(r'url=(http://127\.0\.0\.1:\d+/#token=[^"]+)"', open(redirect_page).read())
    if not match:
        sys.exit("no page address in " + redirect_page)
    print(match.group(1))


def split_url(url):
    """(origin, token, port) of a page address."""
    origin, token = url.split("/#token=")
    return origin, token, int(origin.rsplit(":", 1)[1])


def status(url):
    """The page's own poll: GET /api/status with the token header, no cache."""
    origin, token, _ = split_url(url)
    request = urllib.request.Request(origin + "/api/status", headers={"X-Vintrel-Local-Token": token, "Cache-Control": "no-store"})
    with urllib.request.urlopen(request, timeout=5) as response:
        return json.load(response)


def action(url, name):
    """One of the page's buttons (start, stop, toggle-pause): POST with an empty JSON body from the
    page's origin; the host's answer."""
    origin, token, _ = split_url(url)
    request = urllib.request.Request(origin + "/api/" + name, data=b"{}", method="POST",
                                     headers={"X-Vintrel-Local-Token": token, "Content-Type": "application/json",
                                              "Origin": origin})
    with urllib.request.urlopen(request, timeout=15) as response:
        return json.load(response)


def press(url, name):
    """action() from bash: prints the host's message, fails when the host refused."""
    answer = action(url, name)
    print(answer.get("message", ""))
    sys.exit(0 if answer.get("ok") else 1)


def wait_state(url, wanted, seconds="30"):
    """Polls the status every 20 ms until its state is one of the comma-separated names."""
    names = wanted.split(",")
    deadline = time.monotonic() + float(seconds)
    while time.monotonic() < deadline:
        if status(url)["state"] in names:
            return
        time.sleep(0.02)
    sys.exit(f"the host did not reach {wanted} within {seconds} s")


def poll(url, counter):
    """Every 5 s with the page's jitter (0.85-1.15), backing off like the page after a failure."""
    import random
    count, delay = 0, 5.0
    while True:
        try:
            status(url)
            count, delay = count + 1, 5.0
            with open(counter, "w") as out:
                out.write(str(count))
        except Exception:
            delay = min(max(5.0, delay * 2), 60.0)
        time.sleep(delay * (0.85 + random.random() * 0.3))


def agent_pid(report):
    print(json.load(open(report))["pid"])


def parent_pid(pid):
    with open(f"/proc/{pid}/stat") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[1])


def cpu_ticks(pid):
    """utime + stime of a process, in clock ticks."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def bytes_read(pid):
    """Bytes the process has read through read(2) and its kin so far (rchar of /proc/PID/io), its
    finished threads included."""
    with open(f"/proc/{pid}/io") as io:
        for line in io:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise RuntimeError(f"no rchar in /proc/{pid}/io")


def memory_kib(pid):
    """VmHWM (peak resident) and VmRSS of a process in KiB."""
    values = {}
    with open(f"/proc/{pid}/status") as status_file:
        for line in status_file:
            key, _, value = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                values[key] = int(value.split()[0])
    return values


def reset_peak(pid):
    """Starts a new VmHWM measurement of a process of this user."""
    with open(f"/proc/{pid}/clear_refs", "w") as out:
        out.write("5")


spread = pinned.spread
spread_text = pinned.spread_text


def verdict(missed, met, check):
    """Prints each missed target, or that the targets were met; exits 1 for a miss under --check."""
    print()
    for failure in missed:
        print("target MISSED:", failure)
    if not missed:
        print("target met:", met)
    sys.exit(1 if missed and check else 0)


if __name__ == "__main__":
    command, arguments = sys.argv[1], sys.argv[2:]
    {"configure": configure, "page-url": page_url, "poll": poll, "press": press, "wait-state": wait_state,
     "agent-pid": agent_pid}[command](*arguments)
