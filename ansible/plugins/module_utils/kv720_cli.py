# -*- coding: utf-8 -*-
# Runs kv720-cli on the managed host and reads its reports: one JSON object a line a port.
# What a field means, what a command is and when a change took is kv720-cli's business alone.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import re

# kv720-cli's exit status for a command line it refuses; nothing was sent then.
EXIT_USAGE = 2

_SAME_PORT = re.compile(r"^kv720-cli: (.+): the same port as (.+), counted once$")

COMMON_OPTIONS = dict(
    ports=dict(type="list", elements="str", required=True, aliases=["port"]),
    wait=dict(type="int"),
    cli=dict(type="str", default="kv720-cli"),
)


def command_line(module, command):
    """kv720-cli with the ports and options of the task, then command (a list)."""
    params = module.params
    cli = params["cli"]
    program = cli if "/" in cli else module.get_bin_path(cli, required=True)
    args = [program]
    for port in params["ports"]:
        args += ["--port", port]
    if params.get("wait") is not None:
        args += ["--wait", str(params["wait"])]
    return args + ["--json"] + command


def run(module, command, data=None):
    """Runs kv720-cli; returns (reports by port in the order given, stderr, exit status).

    Fails the module when kv720-cli refused the command line or reported nothing at all."""
    args = command_line(module, command)
    status, out, err = module.run_command(args, data=data, binary_data=True, encoding="utf-8")
    reports = []
    for line in out.splitlines():
        line = line.strip()
        if not line:
            continue
        try:
            report = json.loads(line)
        except ValueError:
            module.fail_json(msg="kv720-cli printed what is not a report: %s" % line,
                             cmd=args, rc=status, stderr=err)
        if isinstance(report, dict) and "port" in report:
            reports.append(report)
    if not reports:
        module.fail_json(msg=err.strip() or "kv720-cli reported nothing (exit status %d)" % status,
                         cmd=args, rc=status, stderr=err)
    # A port named twice is reported once, under its first name.
    same = {}
    for line in err.splitlines():
        match = _SAME_PORT.match(line.strip())
        if match:
            same[match.group(1)] = match.group(2)
    by_port = dict((report["port"], report) for report in reports)
    ordered = []
    for port in module.params["ports"]:
        report = by_port.get(port) or by_port.get(same.get(port))
        if report is None:
            report = dict(port=port, ok=False, exit=None, settings=None, changed={}, differs={},
                          error="%s: kv720-cli reported nothing for this port" % port)
        if report not in ordered:
            ordered.append(report)
    return ordered, err, status, args


def account(report):
    """One port's failure as the user reads it: kv720-cli's message and what went out."""
    text = report.get("error") or "failed (exit status %s)" % report.get("exit")
    port = report.get("port")
    if port and not text.startswith(port):
        text = "%s: %s" % (port, text)
    text = text.rstrip(".")
    sent = report.get("sent") or {}
    for key, words in (("answered", "sent and answered"),
                       ("unanswered", "sent without a usable answer"),
                       ("notSent", "not sent")):
        if sent.get(key):
            text += "; %s: %s" % (words, ", ".join(sent[key]))
    unknown = report.get("unknown") or {}
    if unknown:
        text += "; may hold either value: %s" % ", ".join(
            "%s (%s or %s)" % (field, pair[0], pair[1]) for field, pair in unknown.items())
    return text


def field_diff(port, pairs):
    """A diff of the fields in pairs (field -> [before, after]) of one port."""
    return dict(before_header="%s (before)" % port, after_header="%s (after)" % port,
                before=dict((field, pair[0]) for field, pair in pairs.items()),
                after=dict((field, pair[1]) for field, pair in pairs.items()))
