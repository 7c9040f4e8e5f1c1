#!/usr/bin/env python3
"""The sample path's budgets, measured side by side in one run, as a table with one row a budget.

    bench/run_budgets.py [--build DIR] [--seconds S]

Runs, one after the other on the same build:
  - four simulated devices at 1000 Hz through the bridge to 8 WebSocket clients (the C clients of
    bench_latency_client) with the default batch window and with --batch-ms 1, and to none
    (bench/run_device_path.sh): CPU, samples lost, latency added by the app, the event loop's
    longest dispatches per phase;
  - the data server's fan-out against a bare epoll server in C that sends the same texts at the same
    batching, with the tuned `ws` broadcast server as a peer, at 1, 4, 8 and 16 clients, the servers
    taking turns in 3 rounds (bench/run_fanout.py): CPU per delivered message;
  - the window with four live cards (bench_window_cpu): CPU, how often numbers and charts are
    painted, the longest dispatches, resident memory at the start and end of the measuring;
  - start-up to the first "hello!", without and with a window (bench/startup_probe.py, 10 runs);
  - the real window, the core on its own thread, used step by step for 5 minutes while four
    sensors of a recording stream at 1000 Hz, beside a window-less control that plays them at the
    same moment (bench/run_window_gaps.py): the longest wait between two samples of one sensor at
    a WebSocket client during each step, and the window's resident memory after each round.

With --build DIR, the benchmarks and the program of that build directory run and nothing is built
(DIR must have been configured with -DTAVOLIN_BUILD_BENCH=ON); otherwise the benchmarks are built
in Release in build-bench/ as the other bench scripts do. S is the seconds of streaming measured
by the device and window runs (default 15).
"""
import argparse
import json
import os
import subprocess
import sys

import bench_build
from bench_build import ROOT



def run(command, binary=None):
    environment = dict(os.environ)
    if binary:
        environment["TAVOLIN_BENCH_BIN"] = binary
    done = subprocess.run(command, cwd=ROOT, env=environment, check=True, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return done.stdout


def json_lines(text):
    return [json.loads(line) for line in text.splitlines() if line.startswith("{")]


def device_path(build, seconds, clients, *options):
    lines = json_lines(run(["bench/run_device_path.sh", str(seconds), str(clients), *options],
                           os.path.join(build, "bench", "bench_device_path")))
    return lines[0], lines[1] if clients else None


def fan_out(build):
    output = run([sys.executable, "bench/run_fanout.py", "--build", build])
    print(output, file=sys.stderr)  # its table, with the load it ran under
    return json_lines(output)[-1]


def window(build, seconds):
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    done = subprocess.run([os.path.join(build, "bench", "bench_window_cpu"), "--seconds",
                           str(seconds)], env=environment, check=True, text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return json_lines(done.stdout)[0]


def start_up(build, with_window):
    command = [sys.executable, "bench/startup_probe.py", os.path.join(build, "tavolin"), "10"]
    return json_lines(run(command + (["--window"] if with_window else [])))[0]


def window_gaps(build, minutes):
    output = run([sys.executable, "bench/run_window_gaps.py", "--build", build, "--minutes",
                  str(minutes)])
    print(output, file=sys.stderr)  # its table of steps
    return json_lines(output)[-1]


def slowest(loop, phases):
    return ", ".join(f"{phase} {loop[phase]['maxMs']:.1f} ms ({loop[phase]['over4ms']})"
                     for phase in phases)


def over4(loop, phases):
    return sum(loop[phase]["over4ms"] for phase in phases)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build")
    parser.add_argument("--seconds", type=int, default=15)
    parser.add_argument("--window-minutes", type=float, default=5,
                        help="how long the window is used in the gap and memory run")
    options = parser.parse_args()
    build = bench_build.build_dir(options.build)
    seconds = options.seconds

    bridge, clients = device_path(build, seconds, 8)
    _, unbatched = device_path(build, seconds, 8, "--batch-ms", "1")
    idle, _ = device_path(build, seconds, 0)
    fan = fan_out(build)
    ratios = {c: by["app"] / by["floor"] for c, by in fan["clients"].items()}
    peers = {c: by["ws-tuned"] / by["floor"] for c, by in fan["clients"].items()}
    shown = window(build, seconds)
    headless = start_up(build, False)
    windowed = start_up(build, True)
    used = window_gaps(build, options.window_minutes)
    worst_step = max(used["steps"], key=lambda name: used["steps"][name]["window"])
    rss = used["rssMiB"]

    added = clients["latency"]["addedByApp"]
    added_unbatched = unbatched["latency"]["addedByApp"]
    lost = clients["streaming"]["lost"] + unbatched["streaming"]["lost"]
    bridge_phases = ["scanning", "connecting", "streaming", "disconnecting"]
    window_phases = ["connecting", "streaming"]
    rows = [
        ("bridge CPU, 4 × 1000 Hz, 8 clients, default batching", "≤ 6 % of one core",
         f"{bridge['cpuPercentOfOneCore']:.1f} %", bridge["cpuPercentOfOneCore"] <= 6),
        ("device side with no client, 4 × 1000 Hz", "≤ 3 % of one core",
         f"{idle['cpuPercentOfOneCore']:.1f} %", idle["cpuPercentOfOneCore"] <= 3),
        ("samples lost, default batching and --batch-ms 1", "0", str(lost), lost == 0),
        ("latency added by the app, default batching", "p99 < 5 ms",
         f"median {added['medianMs']:.2f} ms, p99 {added['p99Ms']:.2f} ms", added["p99Ms"] < 5),
        ("latency added by the app, --batch-ms 1", "p99 < 1 ms",
         f"median {added_unbatched['medianMs']:.2f} ms, p99 {added_unbatched['p99Ms']:.2f} ms",
         added_unbatched["p99Ms"] < 1),
        ("fan-out CPU per delivered message, app ÷ C epoll floor", "≤ 1.1 × at 1, 4, 8, 16 clients",
         ", ".join(f"{ratio:.2f} ×" for ratio in ratios.values())
         + " (tuned `ws` ÷ floor: " + ", ".join(f"{p:.1f} ×" for p in peers.values())
         + f"; load {fan['load'][0]:.1f} → {fan['load'][1]:.1f})",
         all(ratio <= 1.1 for ratio in ratios.values())),
        ("window CPU, four live cards", "< 10 % of one core",
         f"{shown['cpuPercentOfOneCore']:.1f} %", shown["cpuPercentOfOneCore"] < 10),
        ("numbers / charts repainted", "≤ 15 / ≤ 30 per second",
         f"{shown['numberPaintsPerCardPerSecond']:.1f} / {shown['chartPaintsPerCardPerSecond']:.1f}",
         shown["numberPaintsPerCardPerSecond"] <= 15 and shown["chartPaintsPerCardPerSecond"] <= 30),
        ("bridge dispatches over 4 ms", "none",
         slowest(bridge["loop"], bridge_phases), over4(bridge["loop"], bridge_phases) == 0),
        ("window dispatches over 4 ms", "none",
         slowest(shown["loop"], window_phases), over4(shown["loop"], window_phases) == 0),
        ("first \"hello!\" without a window", "< 35 ms",
         f"{headless['helloMs']['median']:.1f} ms (median)", headless["helloMs"]["median"] < 35),
        ("first \"hello!\" with the window", "< 60 ms",
         f"{windowed['helloMs']['median']:.1f} ms (median)", windowed["helloMs"]["median"] < 60),
        ("resident memory, four live cards", "< 60 MB, flat",
         f"{shown['rssMiB']['start']:.1f} → {shown['rssMiB']['end']:.1f} MiB over {seconds} s",
         shown["rssMiB"]["end"] * 1.048576 < 60
         and shown["rssMiB"]["end"] - shown["rssMiB"]["start"] < 2),
        ("longest gap in a sensor's samples while the window is used", "≤ 33 ms",
         f"{used['worstWindowMs']:.1f} ms ({worst_step}; window-less control at the same moment: "
         f"{used['worstControlMs']:.1f} ms; {used['rounds']} rounds)",
         used["worstWindowMs"] <= 33),
        ("the real window after a scripted use, four cards", "< 80 MB, flat over 5 minutes",
         f"{rss[0]:.1f} MiB streaming, {rss[1]:.1f} after the first round, {rss[-1]:.1f} after "
         f"{used['rounds']} ({options.window_minutes:g} min)",
         rss[-1] * 1.048576 < 80 and rss[-1] - rss[1] < 3),
    ]
    print("| budget | goal | measured | met |")
    print("|---|---|---|---|")
    for budget, goal, measured, met in rows:
        print(f"| {budget} | {goal} | {measured} | {'yes' if met else 'no'} |")
    print("(in brackets: dispatches over 4 ms in that phase)")


if __name__ == "__main__":
    sys.exit(main())
