#!/usr/bin/env python3
"""Gaps in the samples a WebSocket client receives while the window is used, against a window-less
control that plays the same sensors at the same moment.

    bench/run_window_gaps.py [--build DIR] [--minutes M]

With --build DIR, the programs of that build directory run (configured with -DTAVOLIN_BUILD_BENCH=ON)
and nothing is built; otherwise they are built in Release in build-bench/ as the other bench
scripts do.

Writes a recording of four sensors at 1000 Hz (30 s, played in a loop) and plays it twice at once:
in the real window (bench_window_gaps under Xvfb, the core on its own thread), which is resized,
switched between its languages, has each dialog opened, searches USB and Bluetooth and has a sensor
disconnected, a USB sensor connected and disconnected and the first connected again; and in the
window-less bridge (`tavolin --headless --replay FILE --loop`), the control, which shows what the
machine's load alone does. A bench_gap_client reads each. For each step, the longest wait between
two samples of one recorded sensor at either client while the step ran (a sensor's own absence
while it is disconnected is not counted). With --minutes M the window repeats the steps for M
minutes and its resident memory is taken after each round. Prints a table, then one line of JSON.
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

import bench_build

WINDOW_PORT = 30600
CONTROL_PORT = 30601
HEADER = "time_us,device_id,name,transport,value,acc_x,acc_y,acc_z,gyr_x,gyr_y,gyr_z,trigger"
SENSORS = [f"rec-{i}" for i in range(4)]
# The steps in which the last sensor is away on purpose.
AWAY = ("disconnect", "connect", "disconnectUsb", "reconnect")


def write_recording(path, seconds=30, rate=1000):
    with open(path, "w") as out:
        out.write(HEADER + "\n")
        step = 1_000_000 // rate
        for i in range(seconds * rate):
            for n, sensor in enumerate(SENSORS):
                out.write(f"{i * step + n},{sensor},Sensor {n + 1},BLE,00,0.01,0.02,0.98,"
                          f"1.5,-2.5,0.5,{(i // 500) % 2}\n")


def gap_client(build, port):
    return subprocess.Popen([os.path.join(build, "bench", "bench_gap_client"), str(port), "5"],
                            stdout=subprocess.PIPE, text=True)


def longest(gaps, ids, start, end, away=None):
    """The longest gap of a recorded sensor that overlaps [start, end], in ms."""
    worst = 0.0
    for gap_end, length, device in gaps:
        sensor = ids[device]
        if sensor not in SENSORS or gap_end < start or gap_end - length > end:
            continue
        if away and sensor == SENSORS[-1] and away[0] <= gap_end - length <= away[1]:
            continue
        worst = max(worst, length / 1000)
    return worst


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build")
    parser.add_argument("--minutes", type=float, default=0)
    args = parser.parse_args()
    build = bench_build.build_dir(args.build)
    work = tempfile.mkdtemp(prefix="tavolin-gaps-")
    recording = os.path.join(work, "four-sensors.csv")
    write_recording(recording)

    control = subprocess.Popen([os.path.join(build, "tavolin"), "--headless", "--replay", recording,
                                "--loop", "--port", str(CONTROL_PORT)], cwd=work,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    control_client = gap_client(build, CONTROL_PORT)
    window_client = gap_client(build, WINDOW_PORT)
    window = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24",
                             os.path.join(build, "bench", "bench_window_gaps"), "--port",
                             str(WINDOW_PORT), "--recording", recording, "--minutes",
                             str(args.minutes)], cwd=work, capture_output=True, text=True)
    for process in (control_client, control):
        process.send_signal(signal.SIGTERM)
    window_gaps = json.loads(window_client.communicate(timeout=30)[0])
    control_gaps = json.loads(control_client.communicate(timeout=30)[0])
    control.wait(timeout=30)
    if window.returncode != 0:
        sys.exit(f"bench_window_gaps failed ({window.returncode}): {window.stderr[-2000:]}")
    report = json.loads(window.stdout.strip().splitlines()[-1])

    phases = report["phases"]
    away_from = min(p["start"] for p in phases if p["name"] == "disconnect")
    away_to = max(p["end"] for p in phases if p["name"] == "reconnect")
    rows = {}
    for phase in phases:
        name = phase["name"]
        away = (away_from, away_to) if name in AWAY or name == "steady" else None
        w = longest(window_gaps["gaps"], window_gaps["devices"], phase["start"], phase["end"], away)
        c = longest(control_gaps["gaps"], control_gaps["devices"], phase["start"], phase["end"])
        row = rows.setdefault(name, {"window": 0.0, "control": 0.0})
        row["window"] = max(row["window"], w)
        row["control"] = max(row["control"], c)
    print(f"{'step':<14} {'window, ms':>11} {'control, ms':>12}")
    for name, row in rows.items():
        print(f"{name:<14} {row['window']:>11.1f} {row['control']:>12.1f}")
    samples = dict(zip(window_gaps["devices"], window_gaps["samples"]))
    print(json.dumps({"steps": rows,
                      "worstWindowMs": max(r["window"] for r in rows.values()),
                      "worstControlMs": max(r["control"] for r in rows.values()),
                      "rounds": report["rounds"], "rssMiB": report["rssMiB"],
                      "windowSamples": {s: samples.get(s, 0) for s in SENSORS}}))


if __name__ == "__main__":
    main()
