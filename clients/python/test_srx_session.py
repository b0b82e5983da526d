"""The reference client's Session against the program (-json-session) and its simulator: requests
one after another in one program, progress as a callback and as an iterator, awaiting, cancel
(withdrawn, stopping, completing, not-pending), a bridge the session holds and a one-shot run
that waits for it (and the reverse), a poller at 5 a second among a user's actions, and what the
client does when the program ends or says what it should not. SRX_PROGRAM names the program (default: srx-cmd-line).

Run: SRX_PROGRAM=build/srx-cmd-line python3 -m unittest -v test_srx_session
"""

import asyncio
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from srx_client import (BridgeBusy, Cancelled, Client, Pending, ProtocolError,  # noqa: E402
                        Session, ValueRefused, WrongPassword)

PROGRAM = os.environ.get("SRX_PROGRAM", "srx-cmd-line")


def _sessions_missing():
    """Why the program cannot be tested in a session (None when it can): asked by running it."""
    try:
        done = subprocess.run([PROGRAM, "-json-session", "-mock"],
                              input='{"cmd":"version_get","id":1}\n', capture_output=True,
                              text=True, timeout=30, check=False)
    except (OSError, subprocess.TimeoutExpired) as error:
        return f"{PROGRAM} -json-session could not be run: {error}"
    if done.returncode != 0 or '"id":1' not in done.stdout:
        said = (done.stdout + done.stderr).strip().splitlines()
        return (f"{PROGRAM} has no -json-session yet (status {done.returncode}"
                f"{': ' + said[0] if said else ''})")
    return None


SESSIONS_MISSING = _sessions_missing()


@unittest.skipIf(SESSIONS_MISSING, SESSIONS_MISSING or "")
class SessionAgainstTheSimulator(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.state = os.path.join(self.folder.name, "state.json")

    def session(self):
        return Session(PROGRAM, env={"SRX_SIMULATOR": self.state})

    def test_requests_one_after_another_in_one_program(self):
        with self.session() as session:
            self.assertEqual(session.call("version_get")["params"]["protocol"], "1.2")
            status = session.call("status_get")
            self.assertTrue(status["success"])
            stages = []
            read = session.call("controller_cfg_get",
                                on_progress=lambda line: stages.append(line["params"]["stage"]))
            self.assertEqual(read["params"]["num_sensors"], len(read["params"]["sensors"]))
            self.assertEqual(sorted(set(stages)), ["reading the controller", "reading the sensors"])
            # As an iterator: the lines, then the reply.
            pending = session.submit("controller_info_get", progress=True)
            self.assertTrue(all(line["id"] == pending.id for line in pending.lines()))
            self.assertIn("params", pending.result(30))
            # A failure raises its reason, and the session goes on.
            with self.assertRaises(ValueRefused):
                session.call("blink_sensor", {"sensor_id": 9})
            self.assertEqual(session.call("password_change", {"new_password": "first"})
                             ["success"], True)
            with self.assertRaises(WrongPassword) as failure:
                session.call("password_check", password="second")
            self.assertEqual(failure.exception.error_code, "invalid-password")
            self.assertNotIn("second", session.stderr)
            self.assertEqual(session.call("password_check", password="first")["success"], True)
            # A text UTF-8 cannot carry is refused unsent; the session is untouched.
            with self.assertRaises(ValueRefused) as refused:
                session.call("password_check", password="pw\ud800")
            self.assertNotIn("pw", str(refused.exception))
            self.assertTrue(session.call("status_get")["success"])
            # Replies are matched by id: many in flight at once, each gets its own.
            many = [session.submit("status_get") for _ in range(10)]
            self.assertEqual(len({p.id for p in many}), 10)
            self.assertEqual([p.result(30)["id"] for p in many], [p.id for p in many])
        self.assertEqual(session.returncode, 0)
        self.assertEqual(session.anomalies, [])

    def test_awaiting_the_replies(self):
        async def both(session):
            first, second = session.submit("status_get"), session.submit("controller_info_get")
            return await first, await second

        with self.session() as session:
            first, second = asyncio.run(both(session))
        self.assertTrue(first["success"] and second["success"])

    def test_cancel_withdraws_a_queued_request_stops_a_read_and_lets_a_change_complete(self):
        with self.session() as session:
            running = session.submit("controller_cfg_get", progress=True)
            queued = session.submit("status_get")
            lines = running.lines()
            next(lines)  # it runs
            self.assertEqual(queued.cancel(), "withdrawn")
            with self.assertRaises(Cancelled):
                queued.result(5)
            cancelled_at = time.monotonic()
            self.assertEqual(running.cancel(), "stopping")
            with self.assertRaises(Cancelled) as failure:
                running.result(5)
            self.assertLess(time.monotonic() - cancelled_at, 0.5)
            self.assertEqual(failure.exception.error_code, "get-configuration-error")
            self.assertEqual(running.cancel(), "not-pending")
            # A change under way runs to its end, and its reply says so.
            change = session.submit("controller_cfg_set", {"cfg_pc_name": "session-test",
                                                           "num_sensors": 0, "sensors": []},
                                    progress=True)
            next(change.lines())
            self.assertEqual(change.cancel(), "completing")
            self.assertEqual(change.result(30)["params"]["cfg_pc_name"], "session-test")
            # The session goes on after all three.
            self.assertTrue(session.call("status_get")["success"])

    def test_the_session_holds_the_bridge_and_a_one_shot_run_may_wait_for_it(self):
        one_shot = Client(PROGRAM, env={"SRX_SIMULATOR": self.state})
        session = self.session()
        with session:
            self.assertTrue(session.call("status_get")["success"])
            with self.assertRaises(BridgeBusy):
                one_shot.call("status_get")
            waited = {}

            def wait_for_it():
                try:
                    waited["reply"] = one_shot.call("status_get", wait_ms=30000)
                except Exception as error:  # noqa: BLE001 - said by the assertion below
                    waited["error"] = error

            waiter = threading.Thread(target=wait_for_it)
            waiter.start()
            time.sleep(0.5)
            self.assertTrue(waiter.is_alive())  # still waiting while the session holds it
        waiter.join(30)
        self.assertEqual(waited.get("error"), None)
        self.assertTrue(waited["reply"]["success"])

    def test_a_session_request_may_wait_for_a_bridge_another_run_holds(self):
        one_shot = Client(PROGRAM, env={"SRX_SIMULATOR": self.state})
        with one_shot.start("system_validation") as holder:
            next(holder.lines())  # it holds the simulated bridge
            with self.session() as session:
                with self.assertRaises(BridgeBusy):
                    session.call("status_get", wait_ms=200)
                waiting = session.submit("status_get", wait_ms=30000)
                time.sleep(0.5)
                self.assertFalse(waiting.done())
                holder.cancel()  # the validation loop's end: it lets the bridge go
                self.assertEqual(holder.result()["success"], True)
                self.assertTrue(waiting.result(30)["success"])

    def test_a_poller_among_user_actions_has_no_failed_request(self):
        """A host's dashboard polls the status 5 times a second while its user reads the
        configuration, blinks a sensor and asks who the controller is: all in one session,
        none failed, and the polls keep their pace around the user's requests."""
        failures = []
        polls = []
        with self.session() as session:
            stop = threading.Event()

            def poller():
                while not stop.is_set():
                    asked = time.monotonic()
                    try:
                        session.call("status_get", timeout=30)
                        polls.append(asked)
                    except Exception as error:  # noqa: BLE001 - every failure is the finding
                        failures.append(("status_get", error))
                    stop.wait(max(0.0, 0.2 - (time.monotonic() - asked)))

            thread = threading.Thread(target=poller)
            thread.start()
            try:
                for cmd, params in (("controller_cfg_get", None),
                                    ("blink_sensor", {"sensor_id": 1}),
                                    ("controller_info_get", {"commits": True}),
                                    ("configurations_log_get", None),
                                    ("controller_cfg_get", None)):
                    try:
                        session.call(cmd, params, timeout=60)
                    except Exception as error:  # noqa: BLE001
                        failures.append((cmd, error))
                    time.sleep(0.3)
            finally:
                stop.set()
                thread.join(60)
        self.assertEqual(failures, [])
        self.assertGreaterEqual(len(polls), 5)

    def test_a_terminate_at_once_ends_the_session_in_order(self):
        # Started with the signals blocked, the program takes a SIGTERM sent while it still
        # loads and answers what it had: never a death by the signal.
        for _ in range(5):
            session = self.session()
            pending = session.submit("status_get")
            session.terminate()
            try:
                pending.result(10)
            except Cancelled:
                pass  # withdrawn before it ran
            self.assertEqual(session.close(10), 0)

    def test_every_pending_request_fails_when_the_program_ends(self):
        session = self.session()
        running = session.submit("controller_cfg_get", progress=True)
        queued = [session.submit("status_get") for _ in range(3)]
        next(running.lines())
        session._process.kill()  # the program dies (a crash, the OOM killer)
        for pending in [running, *queued]:
            with self.assertRaises(ProtocolError):
                pending.result(10)
        with self.assertRaises(ProtocolError):
            session.submit("status_get")
        session.close(10)


class WhatTheSessionChecks(unittest.TestCase):
    """Against a stand-in program that writes the given lines once it has read a request."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def fake(self, script):
        path = os.path.join(self.folder.name, "fake")
        with open(path, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\n" + script)
        os.chmod(path, 0o755)
        return Session(path)

    def test_a_duplicate_id_reply_is_not_the_reply_of_the_request_holding_the_id(self):
        session = self.fake(
            "read line\n"
            "printf '%s\\n' '{\"error_code\":\"unknown-command\",\"id\":\"x\","
            "\"reason\":\"duplicate-id\",\"success\":false}'\n"
            "printf '%s\\n' '{\"id\":\"x\",\"success\":true}'\n"
            "cat >/dev/null\n")
        with session:
            pending = session.submit("blink_sensor", {"sensor_id": 1}, request_id="x")
            self.assertEqual(pending.result(10), {"id": "x", "success": True})
        self.assertEqual(len(session.anomalies), 1)

    def test_a_program_that_ends_without_answering_fails_what_is_pending(self):
        session = self.fake("read line\nexit 3\n")
        pending = session.submit("status_get")
        with self.assertRaises(ProtocolError) as failure:
            pending.result(10)
        self.assertIn("status 3", str(failure.exception))
        with self.assertRaises(ProtocolError):
            session.submit("status_get")
        session.close(10)

    def test_a_line_outside_its_schema_fails_its_request_only(self):
        session = self.fake(
            "read line\n"
            "printf '%s\\n' '{\"id\":\"a\",\"success\":true,\"surprise\":1}'\n"
            "read line\n"
            "printf '%s\\n' '{\"id\":\"b\",\"success\":true}'\n"
            "cat >/dev/null\n")
        with session:
            first = session.submit("blink_sensor", {"sensor_id": 1}, request_id="a")
            with self.assertRaises(ProtocolError):
                first.result(10)
            second = session.submit("blink_sensor", {"sensor_id": 1}, request_id="b")
            self.assertEqual(second.result(10), {"id": "b", "success": True})

    def test_a_line_the_program_could_not_read_ends_the_session(self):
        session = self.fake(
            "read line\n"
            "printf '%s\\n' '{\"error_code\":\"unknown-command\",\"reason\":\"not-understood\","
            "\"success\":false}'\n"
            "exec sleep 30\n")
        pending = session.submit("status_get")
        started = time.monotonic()
        with self.assertRaises(ProtocolError):
            pending.result(10)
        self.assertLess(time.monotonic() - started, 5)
        session.close(10)

    def test_an_id_still_pending_is_refused_unsent(self):
        session = self.fake("read line\nexec sleep 30\n")
        session.submit("status_get", request_id="same")
        with self.assertRaises(ValueError):
            session.submit("status_get", request_id="same")
        session._process.kill()
        session.close(10)

    def test_pending_is_the_handle(self):
        session = self.fake("cat >/dev/null\n")
        with session:
            self.assertIsInstance(session.submit("status_get"), Pending)


if __name__ == "__main__":
    unittest.main()
