#!/usr/bin/env python3
"""100 "status_get" in one session against 100 one-shot runs, with the reference client
(clients/python) against the simulator (SRX_SIMULATOR, a fresh state file, its link timed as
the wire takes it): wall time and the program's CPU time (user + system, of the program and its
children) per request, and the client's own CPU per request.

Run: python3 bench/session_bench.py [program] [requests]   (or: cmake --build build --target
srx_session_bench). Not a test: the figures go into the README's table.
"""

import os
import resource
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "clients", "python"))

from srx_client import Client, Session  # noqa: E402


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def own_cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def measure(label, body, requests):
    wall, cpu, mine = time.monotonic(), children_cpu(), own_cpu()
    body()
    wall, cpu, mine = time.monotonic() - wall, children_cpu() - cpu, own_cpu() - mine
    print(f"| {label} | {requests} | {wall / requests * 1000:.1f} ms | "
          f"{cpu / requests * 1000:.2f} ms | {mine / requests * 1000:.2f} ms |")
    return wall


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build",
                                                                 "srx-cmd-line")
    requests = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    with tempfile.TemporaryDirectory() as folder:
        env = {"SRX_SIMULATOR": os.path.join(folder, "state.json")}
        client = Client(program, env=env)
        client.call("status_get")  # the state file made, the program in the page cache

        def one_shot():
            for _ in range(requests):
                client.call("status_get")

        def session():
            with Session(program, env=env) as s:
                for _ in range(requests):
                    s.call("status_get")

        print(f"{requests} status_get against the simulator (SRX_SIMULATOR), {program}")
        print("| runs | requests | wall per request | program CPU per request | "
              "client CPU per request |")
        print("| --- | --- | --- | --- | --- |")
        apart = measure("one-shot (-json-mode)", one_shot, requests)
        together = measure("one session (-json-session)", session, requests)
        print(f"one session takes {together / apart:.2f} of the one-shot runs' wall time")


if __name__ == "__main__":
    main()
