#!/usr/bin/env python3
"""Checks the JSON Schemas of the protocol (docs/schema) against what the program does.

Usage: check-schema.py SOURCE_DIR CORPUS

- Every example of docs/protocol.md: its request against request.schema.json (valid exactly when
  its exit status is not 1) and its reply lines against the reply, progress and validation
  schemas.
- Every line of CORPUS (JSON lines written by the test suite from runs against the simulator):
  {"reply": cmd, "line": {...}}, {"progress": {...}}, {"validation": {...}} and
  {"configuration": {...}} (a file -cfg-save wrote) validated against their schema; {"request": text, "accepted": bool}: the schema must accept exactly the requests
  the program accepted.
- Every member name the schemas describe is documented in docs/protocol.md.
- Every line of the recordings kept with the tests (tests/recordings/*.jsonl) against
  recording.schema.json (the first line as a header), and every member it names documented in
  the README.
Prints one line per problem and exits 1 when there is any.
"""
import glob
import json
import re
import sys

import jsonschema

source, corpus_path = sys.argv[1], sys.argv[2]
problems = []


def load(name):
    with open(f"{source}/docs/schema/{name}", encoding="utf-8") as f:
        return json.load(f)


request_schema = load("request.schema.json")
reply_schema = load("reply.schema.json")
progress_schema = load("progress.schema.json")
validation_schema = load("validation.schema.json")
for schema in (request_schema, reply_schema, progress_schema, validation_schema):
    jsonschema.Draft202012Validator.check_schema(schema)

configuration_schema = load("configuration.schema.json")
jsonschema.Draft202012Validator.check_schema(configuration_schema)
configuration_validator = jsonschema.Draft202012Validator(configuration_schema)

request_validator = jsonschema.Draft202012Validator(request_schema)
progress_validator = jsonschema.Draft202012Validator(progress_schema)
validation_validator = jsonschema.Draft202012Validator(validation_schema)


def reply_validator(cmd):
    definition = dict(reply_schema)
    definition.pop("anyOf", None)
    definition["$ref"] = f"#/$defs/{cmd}"
    return jsonschema.Draft202012Validator(definition)


def errors(validator, value):
    return [e.message for e in validator.iter_errors(value)]


def strict_json(text):
    """JSON as the program reads it: NaN and Infinity are no JSON numbers."""
    def refuse(constant):
        raise ValueError(f"{constant} is not JSON")
    return json.loads(text, parse_constant=refuse)


def check_request(text, accepted, where):
    try:
        value = strict_json(text)
    except ValueError:
        value = None
        valid = False
    else:
        valid = not errors(request_validator, value)
    if valid != accepted:
        problems.append(f"{where}: the schema {'accepts' if valid else 'refuses'} a request the "
                        f"program {'accepted' if accepted else 'refused'}: {text!r}")
    return value if valid else None


def check_line(line, cmd, where, last):
    value = json.loads(line)
    if "cmd" in value:
        found = errors(progress_validator, value)
    elif not last and cmd == "system_validation":
        found = errors(validation_validator, value)
    else:
        found = errors(reply_validator(cmd), value)
    for message in found:
        problems.append(f"{where}: {cmd}: {message}: {line}")


# The examples of the protocol reference.
with open(f"{source}/docs/protocol.md", encoding="utf-8") as f:
    doc = f.read()
for match in re.finditer(r"```request\n(.*?)```.*?\(exit status (\d)\):\s*```reply\n(.*?)```",
                         doc, re.S):
    text, status, reply = match.group(1).strip(), int(match.group(2)), match.group(3)
    value = check_request(text, status != 1, "protocol.md example")
    cmd = value["cmd"] if value is not None else "unknown-command"
    lines = [l for l in reply.splitlines() if l.strip()]
    for i, line in enumerate(lines):
        check_line(line, cmd, "protocol.md example", i == len(lines) - 1)

# What the program wrote against the simulator.
counts = {"reply": 0, "progress": 0, "validation": 0, "request": 0, "configuration": 0}
with open(corpus_path, encoding="utf-8") as f:
    for number, entry in enumerate(map(json.loads, f), 1):
        where = f"{corpus_path}:{number}"
        if "request" in entry:
            counts["request"] += 1
            check_request(entry["request"], entry["accepted"], where)
        elif "progress" in entry:
            counts["progress"] += 1
            for message in errors(progress_validator, entry["progress"]):
                problems.append(f"{where}: progress: {message}")
        elif "configuration" in entry:
            counts["configuration"] += 1
            for message in errors(configuration_validator, entry["configuration"]):
                problems.append(f"{where}: saved configuration: {message}")
        elif "validation" in entry:
            counts["validation"] += 1
            for message in errors(validation_validator, entry["validation"]):
                problems.append(f"{where}: validation: {message}")
        else:
            counts["reply"] += 1
            for message in errors(reply_validator(entry["reply"]), entry["line"]):
                problems.append(f"{where}: {entry['reply']}: {message}: {entry['line']}")

# Every member the schemas name is documented.
def member_names(node, found):
    if isinstance(node, dict):
        for name in node.get("properties", {}):
            found.add(name)
        for value in node.values():
            member_names(value, found)
    elif isinstance(node, list):
        for value in node:
            member_names(value, found)
    return found


names = set()
for schema in (request_schema, reply_schema, progress_schema, validation_schema):
    member_names(schema, names)
for name in sorted(names):
    if f"`{name}`" not in doc and f'"{name}"' not in doc:
        problems.append(f"protocol.md does not document the member {name!r}")

# The recordings kept with the tests.
recording_schema = load("recording.schema.json")
jsonschema.Draft202012Validator.check_schema(recording_schema)


def recording_validator(definition):
    schema = dict(recording_schema)
    schema.pop("oneOf", None)
    schema["$ref"] = f"#/$defs/{definition}"
    return jsonschema.Draft202012Validator(schema)


header_validator = recording_validator("header")
line_validator = jsonschema.Draft202012Validator(recording_schema)
recordings = sorted(glob.glob(f"{source}/tests/recordings/*.jsonl"))
recorded_lines = 0
for path in recordings:
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            validator = header_validator if number == 1 else line_validator
            recorded_lines += 1
            for message in errors(validator, json.loads(line)):
                problems.append(f"{path}:{number}: {message}")
with open(f"{source}/README.md", encoding="utf-8") as f:
    readme = f.read()
for name in sorted(member_names(recording_schema, set())):
    if f"`{name}`" not in readme and f'"{name}"' not in readme:
        problems.append(f"README.md does not document the recording member {name!r}")
if not recordings:
    problems.append("no recordings in tests/recordings")

for problem in problems:
    print(problem)
print(f"schema check: {counts['reply']} replies, {counts['progress']} progress lines, "
      f"{counts['validation']} validation lines, {counts['request']} requests, "
      f"{counts['configuration']} saved configurations, "
      f"{len(names)} member names, {len(recordings)} recordings ({recorded_lines} lines): "
      f"{len(problems)} problems")
sys.exit(1 if problems or min(counts.values()) == 0 else 0)
