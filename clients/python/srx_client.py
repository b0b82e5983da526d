"""A reference host client for srx-cmd-line's JSON protocol (docs/protocol.md).

Client runs the program once per request (-json-mode), sends the request with an id and
reads the program's lines as they come; it checks each line against the JSON Schemas of
docs/schema and against the request's id; it yields the progress and readout lines, returns the
reply, and raises one exception class per failure reason. A run can be cancelled.

    client = Client(env={"SRX_SIMULATOR": "/tmp/sim.json"})
    reply = client.call("status_get")                   # the reply, or an SrxError raised
    with client.start("controller_cfg_get", progress=True) as run:
        for line in run.lines():                        # progress lines as they come
            print(line["params"]["stage"], line["params"]["done"])
        configuration = run.result()["params"]

Session runs the program once (-json-session, protocol 1.2) for many requests, one after another:

    with Session(env={"SRX_SIMULATOR": "/tmp/sim.json"}) as session:
        status = session.call("status_get")              # the reply, or an SrxError raised
        pending = session.submit("controller_cfg_get", on_progress=print)
        for line in pending.lines():                    # or the callback, or neither
            ...
        configuration = pending.result()["params"]       # or: await pending
        session.submit("log_download", {"file": "events.txt"}).cancel()  # "withdrawn", ...

Standard library and python3-jsonschema only.
"""

import asyncio
import concurrent.futures
import itertools
import json
import os
import queue
import signal
import subprocess
import threading

import jsonschema

__all__ = [
    "Client", "Run", "Session", "Pending", "SrxError", "ProtocolError", "REASONS",
    "PROTOCOL_VERSION",
    "BridgeMissing", "BridgeBusy", "BridgeNoPermission", "BridgeAmbiguous", "BridgeLost",
    "BridgeFailed", "RecordingFailed", "NoReply", "ControllerRefused", "SessionRefused",
    "WrongPassword", "UndefinedPassword", "ValueRefused", "NotUnderstood", "VersionUnknown",
    "OutcomeUnknown", "NotKept", "FileUnusable", "InBootloader", "Cancelled", "InternalError",
    "QueueFull", "DuplicateId",
]

PROTOCOL_VERSION = "1.2"
MAX_REQUEST_BYTES = 8191


class SrxError(Exception):
    """A request that failed: the program's reply said "success": false.

    reason is the protocol's word for why (None from a program of protocol 1.0), error_code the
    reply's "error_code" (None when it has none), reply the whole reply, stderr what the program
    said on standard error (its level-0 lines: what failed and what to do)."""

    reason = None

    def __init__(self, reply, stderr=""):
        self.reply = reply
        self.error_code = reply.get("error_code")
        self.stderr = stderr
        said = [line.split("] - ", 1)[-1] for line in stderr.replace("\r", "").splitlines()
                if line.strip()]
        # The line that says why, not the fixed verdict after it ("Connection failed!").
        why = [line for line in said if not line.endswith("!")] or said
        super().__init__(f"{reply.get('reason') or 'failed'}"
                         f"{' (' + self.error_code + ')' if self.error_code else ''}"
                         f"{': ' + why[-1] if why else ''}")


class ProtocolError(Exception):
    """The program did not speak the protocol: a line that is no JSON or does not match its
    schema, a line of another request's id, or no reply at all (the program ended without one)."""


def _reason(word, doc):
    name = "".join(part.capitalize() for part in word.split("-"))
    return type(name, (SrxError,), {"reason": word, "__doc__": doc})


BridgeMissing = _reason("bridge-missing", "No CP2130 bridge is attached, or not the one chosen.")
BridgeBusy = _reason("bridge-busy", "Another program (another run) has claimed the bridge.")
BridgeNoPermission = _reason("bridge-no-permission", "The user may not open the bridge.")
BridgeAmbiguous = _reason("bridge-ambiguous", "Several bridges are attached; none was chosen.")
BridgeLost = _reason("bridge-lost", "The bridge went away during the run.")
BridgeFailed = _reason("bridge-failed", "The bridge could not be set up.")
RecordingFailed = _reason("recording-failed", "SRX_RECORD or SRX_REPLAY could not be used.")
NoReply = _reason("no-reply", "The controller did not answer, or answered garbled.")
ControllerRefused = _reason("controller-refused", "The controller answered no.")
SessionRefused = _reason("session-refused", "The controller takes the request only in a session.")
WrongPassword = _reason("wrong-password", "The password is not the controller's.")
UndefinedPassword = _reason("undefined-password", "The controller has no password.")
ValueRefused = _reason("value-refused", "A value was refused before anything was sent.")
NotUnderstood = _reason("not-understood", "The request was not understood.")
VersionUnknown = _reason("version-unknown", "The controller's parameters version is not known.")
OutcomeUnknown = _reason("outcome-unknown",
                         "A change got no answer and may have been carried out.")
NotKept = _reason("not-kept", "The controller holds another configuration than was sent.")
FileUnusable = _reason("file-unusable", "A file could not be read, written or used.")
InBootloader = _reason("in-bootloader", "The controller answers only as its bootloader.")
Cancelled = _reason("cancelled", "The run was ended by SIGINT or SIGTERM.")
InternalError = _reason("internal-error", "The program could not complete the request.")
QueueFull = _reason("queue-full", "A session had 64 requests waiting already.")
DuplicateId = _reason("duplicate-id", "A session holds a request with this id not yet answered.")

# Every reason of the protocol's closed list, by its word.
REASONS = {cls.reason: cls for cls in (
    BridgeMissing, BridgeBusy, BridgeNoPermission, BridgeAmbiguous, BridgeLost, BridgeFailed,
    RecordingFailed, NoReply, ControllerRefused, SessionRefused, WrongPassword,
    UndefinedPassword, ValueRefused, NotUnderstood, VersionUnknown, OutcomeUnknown, NotKept,
    FileUnusable, InBootloader, Cancelled, InternalError, QueueFull, DuplicateId)}


def _unencodable(value, where):
    """Where a text of the request holds a lone surrogate, which UTF-8 cannot carry ("password",
    "params.new_password", "a member name in params"), or None. Found without encoding, so that
    no exception quoting the request (and its password) is ever made."""
    def lone(text):
        return any(0xD800 <= ord(c) <= 0xDFFF for c in text)

    if isinstance(value, str):
        return where if lone(value) else None
    if isinstance(value, dict):
        for key, member in value.items():
            if isinstance(key, str) and lone(key):
                return f"a member name in {where}"
            found = _unencodable(member, f"{where}.{key}")
            if found:
                return found
    if isinstance(value, (list, tuple)):
        for index, member in enumerate(value):
            found = _unencodable(member, f"{where}[{index}]")
            if found:
                return found
    return None


_ids = itertools.count(1)
_ids_lock = threading.Lock()


def _new_id():
    """An id no other request of this process carries."""
    with _ids_lock:
        return f"srx-{os.getpid()}-{next(_ids)}"


def _request_text(cmd, request_id, params=None, password=None, progress=False, wait_ms=None):
    """The request's line (without its line feed), checked as the program would check what it
    cannot refuse by itself: a text UTF-8 cannot carry, and the length."""
    request = {"cmd": cmd, "id": request_id}
    if params is not None:
        request["params"] = params
    if password is not None:
        request["password"] = password
    if progress:
        request["progress"] = True
    if wait_ms is not None:
        request["wait_ms"] = wait_ms
    for member in ("cmd", "id", "params", "password"):
        where = _unencodable(request.get(member), member)
        if where:
            # Refused as the program refuses a value, before anything runs; the message names
            # the member only, never its text.
            raise ValueRefused({"success": False, "reason": "value-refused"},
                               f"{where} holds a lone surrogate (U+D800 to U+DFFF), which "
                               f"UTF-8 cannot carry; nothing was sent")
    text = json.dumps(request, ensure_ascii=False, separators=(",", ":"))
    if len(text.encode("utf-8")) > MAX_REQUEST_BYTES:
        raise ValueError(f"the request has {len(text.encode('utf-8'))} bytes; at most "
                         f"{MAX_REQUEST_BYTES} are read")
    return text


def _default_schema_dir():
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (os.environ.get("SRX_SCHEMA_DIR"),
                      os.path.join(here, "..", "..", "docs", "schema"),
                      "/usr/share/doc/srx-cmd-line/schema"):
        if candidate and os.path.isfile(os.path.join(candidate, "reply.schema.json")):
            return candidate
    raise FileNotFoundError("no srx-cmd-line schemas found: pass schema_dir, or set "
                            "SRX_SCHEMA_DIR to the folder of reply.schema.json")


class _Schemas:
    def __init__(self, folder):
        def load(name):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                return json.load(f)

        self.reply = load("reply.schema.json")
        self.progress = jsonschema.Draft202012Validator(load("progress.schema.json"))
        self.validation = jsonschema.Draft202012Validator(load("validation.schema.json"))
        self._replies = {}
        version = self.reply.get("$id", "").split("/")
        if PROTOCOL_VERSION not in version:
            raise ProtocolError(f"the schemas in {folder} are not of protocol "
                                f"{PROTOCOL_VERSION}: {self.reply.get('$id')}")

    def reply_validator(self, cmd):
        if cmd not in self._replies:
            schema = dict(self.reply)
            schema.pop("anyOf", None)
            schema["$ref"] = f"#/$defs/{cmd}"
            self._replies[cmd] = jsonschema.Draft202012Validator(schema)
        return self._replies[cmd]


class Run:
    """One request and the program that answers it. Iterate lines() for the progress and
    readout lines as they come, then take result(); or call result() at once."""

    def __init__(self, process, cmd, request_id, schemas):
        self._process = process
        self.cmd = cmd
        self.id = request_id
        self._schemas = schemas
        self._reply = None
        self._cancelled = False
        self._stderr = []
        self._stderr_reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._stderr_reader.start()

    def _read_stderr(self):
        for chunk in iter(lambda: self._process.stderr.readline(), ""):
            self._stderr.append(chunk)

    @property
    def stderr(self):
        """What the program said on standard error so far."""
        return "".join(self._stderr)

    def _check(self, validator, line, what, check_id=True):
        problems = [e.message for e in validator.iter_errors(line)]
        if problems:
            raise ProtocolError(f"{what} does not match its schema: {problems[0]}: {line}")
        if check_id and line.get("id") != self.id:
            raise ProtocolError(f"{what} carries the id {line.get('id')!r}, not {self.id!r}")

    def lines(self):
        """The progress lines (and a validation's readout lines) as they come, each checked;
        ends when the reply has come (kept for result())."""
        while self._reply is None:
            text = self._process.stdout.readline()
            if not text:
                self._process.wait()
                # A cancel while the program still waited for its request ends it before it can
                # answer: the cancel this run asked for, not a broken protocol.
                if self._cancelled and self._process.returncode in (-signal.SIGTERM,
                                                                   -signal.SIGINT):
                    raise Cancelled({"success": False, "reason": "cancelled"}, self.stderr)
                raise ProtocolError(f"the program ended (status {self._process.returncode}) "
                                    f"without a reply to {self.cmd!r}: {self.stderr.strip()}")
            try:
                line = json.loads(text)
            except ValueError as error:
                raise ProtocolError(f"not a JSON line: {text!r}") from error
            if not isinstance(line, dict):
                raise ProtocolError(f"not a JSON object: {text!r}")
            if "cmd" in line:
                self._check(self._schemas.progress, line, "a progress line")
                yield line
            elif self.cmd == "system_validation" and "params" in line:
                self._check(self._schemas.validation, line, "a readout line")
                yield line
            else:
                refused = line.get("error_code") == "unknown-command"
                # A request refused for its id cannot have it carried back.
                self._check(self._schemas.reply_validator(
                    "unknown-command" if refused else self.cmd), line, "the reply",
                    check_id=not refused or "id" in line)
                self._reply = line

    def result(self):
        """The reply of a request that succeeded (lines not yet read are read and checked);
        otherwise the reason's exception. Waits for the program to end."""
        for _ in self.lines():
            pass
        rest = self._process.stdout.read()
        self._process.wait()
        self._stderr_reader.join()
        if rest.strip():
            raise ProtocolError(f"lines after the reply: {rest!r}")
        if not self._reply["success"]:
            raise REASONS.get(self._reply.get("reason"), SrxError)(self._reply, self.stderr)
        return self._reply

    def cancel(self):
        """Asks the program to end the request (SIGTERM): a read-only request ends at its next
        request to the controller with the reason "cancelled"; a change to the controller is
        completed first and its reply says how it ended; a validation loop gives its final
        reply. Read result() for the outcome."""
        if self._process.poll() is None:
            self._cancelled = True
            self._process.send_signal(signal.SIGTERM)

    @property
    def returncode(self):
        return self._process.returncode

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        # Left before the reply (an exception, a host's Ctrl-C): asked to end as a cancel, never
        # killed, so that a change is completed and a read leaves no partial file.
        if self._process.poll() is None:
            self.cancel()
            for _ in iter(self._process.stdout.readline, ""):
                pass
        self._process.wait()
        for stream in (self._process.stdout, self._process.stderr, self._process.stdin):
            if stream is not None:
                stream.close()
        return False


class Client:
    """Runs srx-cmd-line in JSON mode, one run per request.

    program: the executable; args: more arguments (e.g. ["-mock"]); env: variables added to the
    environment (e.g. {"SRX_SIMULATOR": path}); schema_dir: the folder of the JSON Schemas
    (default: SRX_SCHEMA_DIR, the repository's docs/schema, or the installed package's)."""

    def __init__(self, program="srx-cmd-line", args=(), env=None, schema_dir=None):
        self.program = program
        self.args = list(args)
        self.env = dict(os.environ, **(env or {}))
        self._schemas = _Schemas(schema_dir or _default_schema_dir())

    def start(self, cmd, params=None, password=None, progress=False, request_id=None,
              wait_ms=None):
        """Starts one request and gives its Run. The request carries request_id, or a new id.
        wait_ms (protocol 1.2): how long a bridge another program holds is waited for."""
        request_id = request_id if request_id is not None else _new_id()
        text = _request_text(cmd, request_id, params, password, progress, wait_ms)
        # The request is in the pipe before the program starts (at most 8191 bytes: it fits),
        # and the program starts with SIGINT and SIGTERM blocked (the mask is inherited across
        # exec): a cancel sent at once, while the system still loads it or before it has read
        # its request, stays pending until the program takes it in, so every cancel gets its
        # reply. The mask is restored at once for this thread.
        request_in, request_out = os.pipe()
        try:
            with os.fdopen(request_out, "wb") as pipe:
                pipe.write((text + "\n").encode("utf-8"))
            held = {signal.SIGINT, signal.SIGTERM}
            before = signal.pthread_sigmask(signal.SIG_BLOCK, held)
            try:
                process = subprocess.Popen([self.program, "-json-mode", *self.args],
                                           stdin=request_in, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, env=self.env, text=True,
                                           encoding="utf-8")
            finally:
                signal.pthread_sigmask(signal.SIG_SETMASK, before)
        finally:
            os.close(request_in)
        return Run(process, cmd, request_id, self._schemas)

    def call(self, cmd, params=None, password=None, on_progress=None, wait_ms=None):
        """Runs one request to its end: the reply, or the reason's exception. on_progress, when
        given, is called with every progress line (and asks for them)."""
        with self.start(cmd, params, password, progress=on_progress is not None,
                        wait_ms=wait_ms) as run:
            for line in run.lines():
                if on_progress is not None:
                    on_progress(line)
            return run.result()

    def protocol(self):
        """The protocol version the program speaks ("1.0" for one that does not say). Asked
        without an id, which a program of protocol 1.0 would refuse."""
        done = subprocess.run([self.program, "-json-mode", *self.args],
                              input='{"cmd":"version_get"}\n', capture_output=True,
                              env=self.env, text=True, encoding="utf-8", check=False)
        reply = json.loads(done.stdout.splitlines()[-1]) if done.stdout.strip() else {}
        if not reply.get("success"):
            raise ProtocolError(f"version_get failed (status {done.returncode}): "
                                f"{done.stderr.strip()}")
        return reply.get("params", {}).get("protocol", "1.0")

    def session(self):
        """A Session with this client's program, arguments, environment and schemas."""
        session = Session.__new__(Session)
        session._start(self.program, self.args, self.env, self._schemas)
        return session


class Pending:
    """One request of a Session: its reply comes with result() (or `await pending`), its
    progress and readout lines with lines() or the on_progress callback, and cancel() asks the
    program to end it. Made by Session.submit()."""

    def __init__(self, session, cmd, request_id, on_progress):
        self._session = session
        self.cmd = cmd
        self.id = request_id
        self._on_progress = on_progress
        self._lines = queue.Queue()
        self._future = concurrent.futures.Future()

    # Called by the session's reader, one line at a time, in the order the program wrote them.
    def _line(self, line):
        if self._on_progress is not None:
            try:
                self._on_progress(line)
            except Exception:  # a host's callback must not stop the session's reader
                pass
        self._lines.put(line)

    def _finish(self, reply=None, error=None):
        if self._future.done():
            return
        if error is not None:
            self._future.set_exception(error)
        else:
            self._future.set_result(reply)
        self._lines.put(None)

    def done(self):
        """Whether the reply (or the end of the program) has come."""
        return self._future.done()

    def lines(self):
        """The progress lines (and a validation's readout lines) as they come, each checked;
        ends when the reply has come. Each line is given once, to one iteration."""
        while True:
            line = self._lines.get()
            if line is None:
                self._lines.put(None)  # a later lines() ends at once as well
                return
            yield line

    def result(self, timeout=None):
        """The reply of a request that succeeded; otherwise the reason's exception (a
        ProtocolError when the program ended without answering it). TimeoutError when timeout
        seconds passed without the reply."""
        return self._future.result(timeout)

    def __await__(self):
        return asyncio.wrap_future(self._future).__await__()

    def cancel(self, timeout=None):
        """Asks the program to end this request, and gives its answer at once: "withdrawn" (it
        was queued; its reply is Cancelled), "stopping" (a running read: it ends within half a
        second, its reply Cancelled), "completing" (a running change: it runs to its end, its
        reply says what was done) or "not-pending" (it had been answered). Read result() for
        the outcome."""
        if self.done():
            return "not-pending"
        if threading.current_thread() is self._session._reader:
            raise RuntimeError("cancel() waits for the program's answer, which the callback's "
                               "thread reads: call it from another thread")
        reply = self._session.call("cancel", {"request": self.id}, timeout=timeout)
        return reply["params"]["outcome"]


class Session:
    """srx-cmd-line started once (-json-session, protocol 1.2) for many requests: they run one
    after another in the order they were submitted, the bridge held meanwhile (another program
    finds it busy). Leaving the with block (or close()) ends the input: what was submitted still
    runs, then the program exits; a with block left on an exception cancels what is pending
    first. When the program ends, every request still pending gets a ProtocolError.

    program, args, env and schema_dir as for Client; or Client.session()."""

    def __init__(self, program="srx-cmd-line", args=(), env=None, schema_dir=None):
        self._start(program, args, dict(os.environ, **(env or {})),
                    _Schemas(schema_dir or _default_schema_dir()))

    def _start(self, program, args, env, schemas):
        self.program = program
        self.args = list(args)
        self.env = env
        self._schemas = schemas
        self._pending = {}  # id -> Pending, until its reply
        self._lock = threading.Lock()  # the pending table, the input and the end
        self._ended = None  # the ProtocolError that ended the session, once it ended
        self._terminated = False  # terminate() was sent
        self._stderr = []
        self.anomalies = []  # lines the program wrote that answer no pending request
        # Started with SIGINT and SIGTERM blocked, as a one-shot run is: a terminate() at once,
        # while the system still loads the program, is taken in by it and ends the session in
        # order, instead of killing it.
        held = {signal.SIGINT, signal.SIGTERM}
        before = signal.pthread_sigmask(signal.SIG_BLOCK, held)
        try:
            self._process = subprocess.Popen([self.program, "-json-session", *self.args],
                                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                             stderr=subprocess.PIPE, env=self.env)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, before)
        self._stderr_reader = threading.Thread(target=self._read_stderr, daemon=True)
        self._stderr_reader.start()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    @property
    def stderr(self):
        """What the program said on standard error so far (its level-0 lines)."""
        return "".join(self._stderr)

    @property
    def returncode(self):
        return self._process.returncode

    def _read_stderr(self):
        for chunk in iter(self._process.stderr.readline, b""):
            self._stderr.append(chunk.decode("utf-8", "replace"))

    def _check(self, validator, line, what):
        problems = [e.message for e in validator.iter_errors(line)]
        if problems:
            raise ProtocolError(f"{what} does not match its schema: {problems[0]}: {line}")

    def _read(self):
        """The session's reader: every line of the program, given to the request of its id."""
        why = None
        try:
            for raw in iter(self._process.stdout.readline, b""):
                try:
                    line = json.loads(raw.decode("utf-8"))
                except ValueError:
                    why = ProtocolError(f"not a JSON line: {raw!r}")
                    break
                if not isinstance(line, dict):
                    why = ProtocolError(f"not a JSON object: {raw!r}")
                    break
                why = self._dispatch(line)
                if why is not None:
                    break
        finally:
            if why is not None:
                # A session that does not speak the protocol is ended: nothing it says can be
                # trusted to answer what is pending.
                self._kill()
            self._process.stdout.close()
            self._process.wait()
            self._stderr_reader.join(5)
            self._end(why or ProtocolError(
                f"the program ended (status {self._process.returncode}) before it answered: "
                f"{self.stderr.strip()}"))

    def _dispatch(self, line):
        """Gives line to its request; a ProtocolError when the session cannot go on."""
        with self._lock:
            pending = self._pending.get(line.get("id")) if "id" in line else None
        if pending is None:
            if "id" not in line and line.get("error_code") == "unknown-command":
                # Only a line the program could not read is answered without an id, and this
                # client writes none such: a request of ours will never be answered.
                return ProtocolError(f"the program could not read a request: {line}")
            self.anomalies.append(line)
            return None
        try:
            if "cmd" in line:
                self._check(self._schemas.progress, line, "a progress line")
                pending._line(line)
                return None
            if pending.cmd == "system_validation" and "params" in line:
                self._check(self._schemas.validation, line, "a readout line")
                pending._line(line)
                return None
            if line.get("reason") == "duplicate-id":
                # Never the reply of the request that holds the id: that one's still comes.
                self.anomalies.append(line)
                return None
            refused = line.get("error_code") == "unknown-command"
            if pending.cmd != "cancel":
                self._check(self._schemas.reply_validator(
                    "unknown-command" if refused else pending.cmd), line, "the reply")
            elif line.get("success") is True and (
                    not isinstance(line.get("params"), dict)
                    or line["params"].get("request") is None
                    or line["params"].get("outcome") not in (
                        "withdrawn", "stopping", "completing", "not-pending")):
                raise ProtocolError(f"a cancel's reply without its outcome: {line}")
        except ProtocolError as error:
            with self._lock:
                self._pending.pop(pending.id, None)
            pending._finish(error=error)
            return None
        with self._lock:
            self._pending.pop(pending.id, None)
        if line.get("success") is True:
            pending._finish(reply=line)
        else:
            error_class = REASONS.get(line.get("reason"), SrxError)
            pending._finish(error=error_class(line, self.stderr))
        return None

    def _end(self, error):
        with self._lock:
            self._ended = error
            left = list(self._pending.values())
            self._pending.clear()
        # A request still in the pipe when the program took the terminate() this client sent
        # was never read, so never answered: the cancel the host asked for, not a broken
        # protocol (as a one-shot run's early cancel).
        stopped = self._terminated and self._process.returncode == 0
        for pending in left:
            if stopped:
                pending._finish(error=Cancelled(
                    {"id": pending.id, "reason": "cancelled", "success": False}, self.stderr))
            else:
                pending._finish(error=ProtocolError(f"{pending.cmd!r} ({pending.id!r}): {error}"))

    def _kill(self):
        if self._process.poll() is None:
            self._process.kill()

    def submit(self, cmd, params=None, password=None, on_progress=None, progress=None,
               request_id=None, wait_ms=None):
        """Sends one request and gives its Pending at once. Progress lines are asked for when
        on_progress is given or progress is true; request_id must not be one still pending.
        on_progress runs on the session's reader thread: it must not wait for the session (a
        call() there would wait for a line only that thread can read)."""
        return self._submit(cmd, params, password, on_progress,
                            on_progress is not None if progress is None else progress,
                            request_id, wait_ms)

    def _submit(self, cmd, params, password, on_progress, progress, request_id, wait_ms):
        request_id = _new_id() if request_id is None else request_id
        text = _request_text(cmd, request_id, params, password, progress, wait_ms)
        line = (text + "\n").encode("utf-8")
        with self._lock:
            if self._ended is not None:
                raise ProtocolError(f"the session has ended: {self._ended}")
            if request_id in self._pending:
                raise ValueError(f"the id {request_id!r} is still pending in this session")
            if self._process.stdin is None or self._process.stdin.closed:
                raise ProtocolError("the session's input is closed")
            pending = Pending(self, cmd, request_id, on_progress)
            self._pending[request_id] = pending
            try:
                self._process.stdin.write(line)
                self._process.stdin.flush()
            except (BrokenPipeError, OSError, ValueError) as error:
                del self._pending[request_id]
                raise ProtocolError(f"the program takes no more requests: {self.stderr.strip()}"
                                    ) from error
        return pending

    def call(self, cmd, params=None, password=None, on_progress=None, wait_ms=None,
             timeout=None):
        """Runs one request to its end: the reply, or the reason's exception (TimeoutError
        after timeout seconds without it, the request still pending)."""
        return self._submit(cmd, params, password, on_progress, on_progress is not None,
                            None, wait_ms).result(timeout)

    def close(self, timeout=None):
        """Ends the input: what was submitted still runs and is answered, then the program
        releases the bridge and exits. Waits for that (at most timeout seconds)."""
        with self._lock:
            if self._process.stdin is not None and not self._process.stdin.closed:
                try:
                    self._process.stdin.close()
                except OSError:
                    pass
        self._reader.join(timeout)
        if not self._reader.is_alive():
            for stream in (self._process.stdout, self._process.stderr):
                if stream is not None and not stream.closed:
                    stream.close()
        return self._process.returncode

    def terminate(self):
        """SIGTERM: queued requests are withdrawn ("cancelled"), a running read ends at its next
        request boundary, a running change completes; every request is answered (one the
        program had not read yet raises Cancelled too)."""
        if self._process.poll() is None:
            self._terminated = True
            self._process.send_signal(signal.SIGTERM)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, *exc):
        if exc_type is not None:
            # Left on an exception (a host's Ctrl-C): what is pending is asked to end, never
            # killed, so that a change is completed and a read leaves no partial file.
            self.terminate()
        self.close()
        return False
