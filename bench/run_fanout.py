#!/usr/bin/env python3
"""The data server's fan-out against its floor: CPU per delivered message of the app's server
(bench_sample_path), of a bare epoll server in C that sends the same texts at the same batching
(bench_floor_server) and, as a peer, of the tuned broadcast server of the `ws` package (one write
per client per millisecond tick), at 1, 4, 8 and 16 clients.

    bench/run_fanout.py [--build DIR] [--rate R] [--seconds S] [--rounds N] [--batch-ms B]

The servers take turns within each round (the machine's load changes as the run goes on, and
each server meets the same load), N rounds (default 3); the figure of each is the median of its
rounds. R texts per second (default 4000: four devices at 1000 Hz) for S seconds (default 4),
gathered for B ms (default 4) by the app and the floor. The clients are bench_latency_client's,
in C, so that no client falls behind and shows as the server's cost. Stops with an error when a
server's first 3000 texts differ from the app's. Prints a table, then one line of JSON:
{"batchMs":B,"load":[before,after],"clients":{"1":{"app":µs,"floor":µs,"ws-tuned":µs},...}}.

DIR is a build directory configured with -DTAVOLIN_BUILD_BENCH=ON (default: build-bench, built as
the other bench scripts do).
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import bench_build
from bench_build import ROOT

PORT = 50530
CLIENTS = (1, 4, 8, 16)
SERVERS = ("app", "floor", "ws-tuned")


def build_dir(argument):
    # The tuned `ws` server's packages are needed whichever build runs.
    subprocess.run(["bash", "-c", ". bench/prepare.sh && bench_node_clients"], cwd=ROOT, check=True)
    return bench_build.build_dir(argument)


def server_command(build, server, clients, options):
    rate, seconds, batch = str(options.rate), str(options.seconds), str(options.batch_ms)
    if server == "app":
        return [os.path.join(build, "bench", "bench_sample_path"), "--port", str(PORT),
                "--clients", str(clients), "--rate", rate, "--seconds", seconds,
                "--batch-ms", batch]
    if server == "floor":
        return [os.path.join(build, "bench", "bench_floor_server"), str(PORT), str(clients), rate,
                seconds, batch]
    return ["node", "bench/node/baseline_server.js", str(PORT), str(clients), rate, seconds,
            "tuned"]


def measure(build, server, clients, options, texts):
    """CPU microseconds per delivered message."""
    process = subprocess.Popen(server_command(build, server, clients, options), cwd=ROOT,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    time.sleep(0.5)  # listening
    client = subprocess.run([os.path.join(build, "bench", "bench_latency_client"), str(PORT),
                             str(clients), "--texts", texts], check=True, text=True,
                            stdout=subprocess.PIPE, timeout=options.seconds + 60)
    line, _ = process.communicate(timeout=60)
    if process.returncode != 0:
        sys.exit(f"{server} failed with {clients} clients")
    delivered = sum(json.loads(client.stdout)["received"])
    return json.loads(line)["cpuSeconds"] / delivered * 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build")
    parser.add_argument("--rate", type=int, default=4000)
    parser.add_argument("--seconds", type=int, default=4)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--batch-ms", type=int, default=4)
    options = parser.parse_args()
    build = build_dir(options.build)

    load_before = os.getloadavg()[0]
    figures = {clients: {server: [] for server in SERVERS} for clients in CLIENTS}
    with tempfile.TemporaryDirectory() as folder:
        for round_ in range(options.rounds):
            for clients in CLIENTS:
                # Who goes first changes from round to round.
                order = SERVERS[round_ % 3:] + SERVERS[:round_ % 3]
                for server in order:
                    texts = os.path.join(folder, server)
                    figures[clients][server].append(
                        measure(build, server, clients, options, texts))
                with open(os.path.join(folder, "app"), "rb") as app_texts:
                    expected = app_texts.read()
                for server in SERVERS[1:]:
                    with open(os.path.join(folder, server), "rb") as other:
                        if other.read() != expected:
                            sys.exit(f"FAILED: {server} did not send the app's texts")
    load_after = os.getloadavg()[0]

    medians = {clients: {server: statistics.median(values) for server, values in by.items()}
               for clients, by in figures.items()}
    print(f"{options.rate} texts/s for {options.seconds} s, batch window {options.batch_ms} ms, "
          f"median of {options.rounds} interleaved rounds; load average {load_before:.1f} → "
          f"{load_after:.1f}")
    print("| clients | app µs/message | floor µs/message | app ÷ floor | ws-tuned µs/message |")
    print("|---|---|---|---|---|")
    for clients, by in medians.items():
        print(f"| {clients} | {by['app']:.2f} | {by['floor']:.2f} | "
              f"{by['app'] / by['floor']:.2f} | {by['ws-tuned']:.2f} |")
    print("The first 3000 texts of every server were byte-identical to the app's.")
    print(json.dumps({"batchMs": options.batch_ms, "load": [load_before, load_after],
                      "clients": {str(c): {s: round(v, 3) for s, v in by.items()}
                                  for c, by in medians.items()}}))


if __name__ == "__main__":
    sys.exit(main())
