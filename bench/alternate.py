#!/usr/bin/env python3
"""Times several commands as whole processes, taking turns run by run.

    bench/alternate.py [--runs N] [--warmup W] [--output pipe|null] [--json FILE]
                       [--prepare 'COMMAND ARGS'] [--setup NAME 'COMMAND ARGS'] ...
                       -n NAME 'COMMAND ARGS' [-n NAME 'COMMAND ARGS'] ...

Round r runs every command once, the order rotated by r, so that each command
goes first as often as the others and a change of the machine's load falls on
all of them alike. A command is split as a shell splits words and started
without a shell; with --output pipe (the default) its standard output goes to
a pipe that this program drains, with null to /dev/null. A command that fails
stops the run. With --prepare that command runs (untimed, its output
dropped) before every run of every command: a `touch` of the one source a
"one changed" build compiles. Prints the load average before and after and, per command, the
median and the best wall time; --json writes every time in the form
{"results": [{"command": NAME, "times": [seconds, ...]}, ...]}. A --setup
command runs, untimed and with its output dropped, before every run of the
command of its NAME (a fresh checkout to build in, say).
"""
import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys
import time


def run_once(argv, output):
    begin = time.perf_counter()
    if output == "pipe":
        child = subprocess.Popen(argv, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        while os.read(child.stdout.fileno(), 1 << 16):
            pass
        child.stdout.close()
    else:
        child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    _, status, _ = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - begin
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"alternate.py: {shlex.join(argv)}: exit status {code}")
    return elapsed


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--warmup", type=int, default=2)
    parser.add_argument("--output", choices=("pipe", "null"), default="pipe")
    parser.add_argument("--json")
    parser.add_argument("--prepare")
    parser.add_argument("--setup", nargs=2, action="append", metavar=("NAME", "COMMAND"), default=[])
    parser.add_argument("-n", nargs=2, action="append", metavar=("NAME", "COMMAND"), required=True)
    args = parser.parse_args()

    commands = [(name, shlex.split(command)) for name, command in args.n]
    prepare = shlex.split(args.prepare) if args.prepare else None
    setups = {name: shlex.split(command) for name, command in args.setup}
    unknown = set(setups) - {name for name, _ in commands}
    if unknown:
        sys.exit(f"alternate.py: --setup for no command: {', '.join(sorted(unknown))}")
    times = {name: [] for name, _ in commands}
    print(f"load average before: {load()}", file=sys.stderr, flush=True)
    for round in range(args.warmup + args.runs):
        shift = round % len(commands)
        for name, argv in commands[shift:] + commands[:shift]:
            if prepare:
                subprocess.run(prepare, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL, check=True)
            if name in setups:
                done = subprocess.run(setups[name], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
                if done.returncode != 0:
                    sys.exit(f"alternate.py: {shlex.join(setups[name])}: exit status {done.returncode}")
            elapsed = run_once(argv, args.output)
            if round >= args.warmup:
                times[name].append(elapsed)
    print(f"load average after: {load()}", file=sys.stderr, flush=True)

    for name, t in times.items():
        print(f"{name}: median {statistics.median(t) * 1e3:.2f} ms, best {min(t) * 1e3:.2f} ms",
              file=sys.stderr)
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"results": [{"command": name, "times": t} for name, t in times.items()]}, out)


if __name__ == "__main__":
    main()
