"""The reference host client against the program and its simulator: one request of each kind, a
cancel, a busy bridge (two runs on one state file), a missing bridge, and the checks the client
makes of every line. SRX_PROGRAM names the program (default: srx-cmd-line on the PATH).

Run: SRX_PROGRAM=build/srx-cmd-line python3 -m unittest -v test_srx_client
"""

import concurrent.futures
import json
import os
import struct
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import srx_client  # noqa: E402
from srx_client import (BridgeBusy, BridgeMissing, Cancelled, Client, FileUnusable,  # noqa: E402
                        NotUnderstood, ProtocolError, ValueRefused, WrongPassword)

PROGRAM = os.environ.get("SRX_PROGRAM", "srx-cmd-line")


def firmware_image(path, app_length=1000):
    """A well-formed image: the header's length field says app_length - 32, and the APP CRC
    (CRC-32, polynomial 0x04C11DB7, start 0, not reflected) covers offset 40 to the end."""
    image = bytearray((i * 31 + 11) & 0xFF for i in range(app_length + 8))
    image[36:40] = struct.pack(">I", app_length - 32)
    crc = 0
    for byte in image[40:]:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
    image[32:36] = struct.pack(">I", crc)
    with open(path, "wb") as f:
        f.write(image)


class AgainstTheSimulator(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def client(self, state):
        """A client whose runs share one simulated system, kept in the state file named."""
        env = {"SRX_SIMULATOR": self.path(state)}
        return Client(PROGRAM, env=env)

    def test_one_request_of_each_kind(self):
        # Each group has its own simulated system, so that the groups run side by side.
        def configuration():
            client = self.client("configuration.json")
            stages = []
            read = client.call("controller_cfg_get",
                               on_progress=lambda line: stages.append(line["params"]["stage"]))
            self.assertEqual(read["params"]["num_sensors"], len(read["params"]["sensors"]))
            self.assertEqual(sorted(set(stages)), ["reading the controller", "reading the sensors"])
            diff = client.call("controller_cfg_diff", read["params"])
            self.assertEqual(diff["params"], {"differences": [], "equal": True})
            applied = client.call("controller_cfg_set",
                                  {"cfg_pc_name": "client-test", "num_sensors": 0, "sensors": []})
            self.assertEqual(applied["params"]["cfg_pc_name"], "client-test")
            self.assertIn("config-hash", applied)

        def identity():
            client = self.client("identity.json")
            info = client.call("controller_info_get", {"commits": True})
            self.assertIn("newest_commit", info["params"])
            status = client.call("status_get")
            self.assertEqual(len(status["params"]["sensors"]), info["params"]["num_sensors"])
            with client.start("blink_sensor", {"sensor_id": 1}) as run:
                self.assertEqual(run.result(), {"id": run.id, "success": True})
            test = client.call("sensor_test", {"sensor_id": 1, "timeout": 1})
            self.assertIs(test["click"], False)
            self.assertEqual(client.call("version_get")["params"]["protocol"],
                             srx_client.PROTOCOL_VERSION)

        def logs():
            client = self.client("logs.json")
            log = self.path("events.txt")
            self.assertEqual(client.call("log_download", {"file": log})["success"], True)
            self.assertTrue(os.path.isfile(log))
            commits = client.call("configurations_log_get")["params"]["configurations"]
            self.assertTrue(all(len(c["hash"]) == 24 for c in commits))
            with self.assertRaises(FileUnusable):
                client.call("log_download", {"file": self.path("no/such/folder/events.txt")})

        def assign():
            client = self.client("assign.json")
            self.assertIn("params", client.call("sensor_assign_id", {"new_sensor_id": "2"}))

        def reset():
            # The sensors no longer answer at their IDs: the read back waits for each.
            client = self.client("reset.json")
            self.assertIn("params", client.call("sensors_id_reset"))

        def defaults():
            client = self.client("defaults.json")
            self.assertIn("params", client.call("factory_reset"))

        def passwords():
            client = self.client("passwords.json")
            self.assertEqual(client.call("password_change", {"new_password": "first"})["success"],
                             True)
            self.assertEqual(client.call("password_check", password="first")["success"], True)
            with self.assertRaises(WrongPassword) as failure:
                client.call("password_check", password="second")
            self.assertEqual(failure.exception.error_code, "invalid-password")

        def firmware():
            client = self.client("firmware.json")
            image = self.path("controller.bin")
            firmware_image(image)
            stages = []
            reply = client.call("firmware_update", {"file": image, "target": "controller"},
                                on_progress=lambda line: stages.append(line["params"]["stage"]))
            self.assertIn("params", reply)
            self.assertEqual(stages[0], "entering bootloader")
            self.assertEqual(stages[-1], "reading back")

        def validation():
            client = self.client("validation.json")
            with client.start("system_validation") as run:
                readouts = run.lines()
                for _ in range(2):
                    self.assertEqual(len(next(readouts)["params"]["sensors"]), 6)
                run.cancel()  # the loop's normal end: its final reply
                self.assertEqual(run.result(), {"id": run.id, "success": True})

        groups = [configuration, identity, logs, assign, reset, defaults, passwords, firmware,
                  validation]
        with concurrent.futures.ThreadPoolExecutor(len(groups)) as pool:
            for future in [pool.submit(group) for group in groups]:
                future.result()

    def test_cancel_ends_a_read_only_request_within_half_a_second(self):
        client = self.client("cancel.json")
        with client.start("controller_cfg_get", progress=True) as run:
            next(run.lines())
            cancelled_at = time.monotonic()
            run.cancel()
            with self.assertRaises(Cancelled) as failure:
                run.result()
            self.assertLess(time.monotonic() - cancelled_at, 0.5)
            self.assertEqual(failure.exception.error_code, "get-configuration-error")

    def test_a_cancel_at_once_is_answered_every_time(self):
        # The program starts with the signals blocked, so a cancel sent while the system is still
        # loading it is taken in by the program and answered, not a death by SIGTERM.
        client = self.client("early.json")
        for _ in range(10):
            with client.start("controller_cfg_get") as run:
                run.cancel()
                with self.assertRaises(Cancelled):
                    run.result()
            self.assertEqual(run.returncode, 0)  # answered its cancel, not killed

    def test_leaving_a_run_early_cancels_it_and_leaves_no_partial_file(self):
        client = self.client("leave.json")
        log = self.path("events.txt")
        with open(log, "w") as f:
            f.write("older log\n")
        with self.assertRaises(KeyError):
            with client.start("log_download", {"file": log}, progress=True) as run:
                next(run.lines())
                raise KeyError("the host gives up")  # leaves the with block before the reply
        self.assertEqual(run.returncode, 0)  # answered its cancel, not killed
        with open(log) as f:
            self.assertEqual(f.read(), "older log\n")
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["events.txt", "leave.json"])

    def test_the_protocol_is_asked_without_an_id(self):
        self.assertEqual(Client(PROGRAM, args=["-mock"]).protocol(), srx_client.PROTOCOL_VERSION)

    def test_a_second_run_on_the_same_state_finds_the_bridge_busy(self):
        client = self.client("busy.json")
        with client.start("system_validation") as first:
            next(first.lines())  # the first run holds the simulated bridge
            with self.assertRaises(BridgeBusy) as failure:
                client.call("status_get")
            self.assertEqual(failure.exception.error_code, "connection-error")
            first.cancel()
            self.assertEqual(first.result()["success"], True)

    def test_a_state_that_cannot_be_saved_is_a_file_unusable_failure(self):
        """Every reply still matches its schema: the failure carries no params."""
        client = self.client(os.path.join("missing", "state.json"))
        for cmd, error_code in (("status_get", None), ("controller_cfg_get",
                                                       "get-configuration-error"),
                                ("controller_info_get", None)):
            with self.subTest(cmd=cmd):
                with self.assertRaises(FileUnusable) as failure:
                    client.call(cmd)
                self.assertNotIn("params", failure.exception.reply)
                self.assertEqual(failure.exception.error_code, error_code)
        # The version needs no link: it neither reads nor creates the state.
        self.assertEqual(client.call("version_get")["params"]["protocol"],
                         srx_client.PROTOCOL_VERSION)
        self.assertEqual(os.listdir(self.folder.name), [])

    def test_a_missing_bridge(self):
        env = {"SRX_BRIDGE": "no-such-bridge"}
        client = Client(PROGRAM, env=env)
        client.env.pop("SRX_SIMULATOR", None)
        with self.assertRaises(BridgeMissing) as failure:
            client.call("status_get")
        self.assertEqual(failure.exception.error_code, "connection-error")
        self.assertIn("Connection failed!", failure.exception.stderr)
        # The message says why, not the verdict that follows it.
        self.assertIn("No CP2130 bridge found", str(failure.exception))
        self.assertNotIn("Connection failed!", str(failure.exception))


class WhatTheClientChecks(unittest.TestCase):
    def test_refusals_raise_their_reason(self):
        client = Client(PROGRAM, args=["-mock"])
        with self.assertRaises(NotUnderstood) as failure:
            client.call("reboot")
        self.assertEqual(failure.exception.error_code, "unknown-command")
        with self.assertRaises(ValueRefused):
            client.call("blink_sensor", {"sensor_id": 9})

    def test_every_reason_of_the_schema_has_its_class(self):
        folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                              "schema")
        with open(os.path.join(folder, "reply.schema.json"), encoding="utf-8") as f:
            words = json.load(f)["$defs"]["reason"]["enum"]
        self.assertEqual(sorted(srx_client.REASONS), sorted(words))
        for word, cls in srx_client.REASONS.items():
            self.assertTrue(issubclass(cls, srx_client.SrxError))
            self.assertEqual(cls.reason, word)

    def fake(self, *lines):
        """A program that answers every request with the given lines."""
        path = os.path.join(self.folder.name, "fake")
        with open(path, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\ncat >/dev/null\n")
            for line in lines:
                f.write(f"printf '%s\\n' '{line}'\n")
        os.chmod(path, 0o755)
        return Client(path)

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_a_line_outside_its_schema_or_of_another_request_is_refused(self):
        cases = [
            ['{"id":"x","success":true,"surprise":1}'],
            ['{"id":"other","success":true}'],
            ['{"cmd":"progress","id":"x","params":{"done":1,"stage":"dreaming","unit":"sheep"}}',
             '{"id":"x","success":true}'],
            ['not json'],
            [],
            ['{"id":"x","success":true}', '{"id":"x","success":true}'],
        ]
        for lines in cases:
            with self.subTest(lines=lines):
                with self.fake(*lines).start("blink_sensor", {"sensor_id": 1},
                                             request_id="x") as run:
                    with self.assertRaises(ProtocolError):
                        run.result()

    def test_progress_lines_come_before_the_reply(self):
        client = self.fake(
            '{"cmd":"progress","id":"x","params":{"done":0,"stage":"downloading the log",'
            '"unit":"records"}}',
            '{"id":"x","params":{"configurations":[]},"success":true}')
        with client.start("configurations_log_get", progress=True, request_id="x") as run:
            self.assertEqual([line["params"]["done"] for line in run.lines()], [0])
            self.assertEqual(run.result()["params"], {"configurations": []})

    def test_a_text_utf8_cannot_carry_is_refused_unsent_and_unquoted(self):
        """A lone surrogate (from a host's file-system name or a broken decoder) cannot be sent
        as UTF-8: the client's own refusal, naming the member and never its text."""
        marker = os.path.join(self.folder.name, "ran")
        path = os.path.join(self.folder.name, "program")
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"#!/bin/sh\ntouch '{marker}'\ncat >/dev/null\n")
        os.chmod(path, 0o755)
        client = Client(path)
        secret = "s3cret-pw\ud800tail"
        cases = [
            ("password", dict(cmd="password_check", password=secret)),
            ("params.new_password",
             dict(cmd="password_change", params={"new_password": secret}, password="old-pw")),
            ("a member name in params",
             dict(cmd="controller_cfg_set", params={secret: 1}, password="old-pw")),
            ("params.sensors[0].x", dict(cmd="controller_cfg_set",
                                         params={"sensors": [{"x": secret}]})),
        ]
        for where, request in cases:
            with self.subTest(where=where):
                cmd = request.pop("cmd")
                with self.assertRaises(ValueRefused) as failure:
                    client.start(cmd, **request)
                error = failure.exception
                self.assertIsInstance(error, srx_client.SrxError)
                self.assertIn(where, str(error))
                for said in (str(error), repr(error.args), repr(error.reply), error.stderr):
                    self.assertNotIn("s3cret", said)
                    self.assertNotIn("old-pw", said)
                # No exception beneath it holds the request's text either.
                self.assertIsNone(error.__context__)
                self.assertIsNone(error.__cause__)
                self.assertFalse(os.path.exists(marker))

    def test_a_request_too_long_is_not_sent(self):
        with self.assertRaises(ValueError):
            Client(PROGRAM, args=["-mock"]).start("log_download", {"file": "x" * 9000})


if __name__ == "__main__":
    unittest.main()
