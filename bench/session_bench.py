#!/usr/bin/env python3
"""100 "status_get" in one session against 100 one-shot runs, with the reference client
(clients/python), against the simulator (SRX_SIMULATOR, a fresh state file, its link timed as
the wire takes it) and against -mock (nothing sent: the cost of a run itself): wall time and the program's CPU time (user + system, of the program and its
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
    print(f"| {label} | {wall / requests * 1000:.1f} ms | "
          f"{cpu / requests * 1000:.2f} ms | {mine / requests * 1000:.2f} ms |")
    return wall


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build",
                                                                 "srx-cmd-line")
    requests = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    with tempfile.TemporaryDirectory() as folder:
        simulator = {"SRX_SIMULATOR": os.path.join(folder, "state.json")}
        print(f"{requests} status_get each, {program}")
        print("| against | runs | wall per request | program CPU per request | "
              "client CPU per request |")
        print("| --- | --- | --- | --- | --- |")
        # The simulator: the link timed as the wire takes it, the state saved after each request.
        # -mock: nothing sent, so what is left is the cost of a run itself.
        for against, env, args in (("simulator", simulator, []), ("-mock", {}, ["-mock"])):
            client = Client(program, args=args, env=env)
            client.call("status_get")  # the state file made, the program in the page cache

            def one_shot():
                for _ in range(requests):
                    client.call("status_get")

            def session():
                with Session(program, args=args, env=env) as s:
                    for _ in range(requests):
                        s.call("status_get")

            apart = measure(f"{against} | one-shot (-json-mode)", one_shot, requests)
            together = measure(f"{against} | one session (-json-session)", session, requests)
            print(f"| {against} | session / one-shot | {together / apart:.2f} | | |")

if __name__ == "__main__":
    main()
