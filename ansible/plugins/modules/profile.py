#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 the kv720 authors. MIT License (see the collection's galaxy.yml).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: profile
short_description: Bring KV720 repeaters to a profile
description:
  - Brings the KV720 repeaters on the given ports of the managed host to a profile with the
    host's C(kv720-cli) (C(kv720-cli --json apply)); only the fields that differ are sent, then
    the repeater is polled and each change is checked.
  - In check mode it runs C(kv720-cli check), which polls and compares and sends nothing else.
  - The task is C(changed) only when a field was changed, or would be in check mode. It fails
    when any port was not brought to the profile, with that port's account (what was sent and
    answered, sent without a usable answer, and not sent); the other ports are set all the same.
  - The profile is the JSON object C(kv720-cli save) writes; fields left out are left as they
    are, C(Version) is ignored. C(kv720-cli) checks the whole profile before it sends anything.
version_added: "1.3.0"
author: the kv720 authors
extends_documentation_fragment:
  - kv720.site.cli
options:
  profile:
    description:
      - The profile's fields inline, a mapping of field names to numbers as in a profile file.
      - The fields are C(Mode), C(LineA), C(LineB), C(Baud), C(Parity), C(DataBits),
        C(StopBits), C(TimeDelay) and C(Language), as described in kv720-cli(1).
      - One of C(profile), C(src), C(path) and C(content) is required.
    type: dict
  src:
    description:
      - A profile file on the controller, looked up as the C(copy) module looks up its source
        (the role's or playbook's C(files/) folder first).
    type: path
  path:
    description:
      - A profile file on the managed host.
    type: path
  content:
    description:
      - The text of a profile file.
    type: str
attributes:
  check_mode:
    support: full
  diff_mode:
    support: full
notes:
  - Each host's repeaters are set by one C(kv720-cli) process, all ports at once.
seealso:
  - module: kv720.site.settings_info
"""

EXAMPLES = r"""
- name: The cabinet's repeaters to the site's profile
  kv720.site.profile:
    ports:
      - /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0
      - rfc2217://localhost:4001
    profile:
      Mode: 1
      Baud: 19200
      Parity: 0

- name: From a profile file beside the playbook (files/line3.json)
  kv720.site.profile:
    ports: "{{ kv720_ports }}"
    src: line3.json

- name: From a profile file already on the host
  kv720.site.profile:
    ports: "{{ kv720_ports }}"
    path: /etc/kv720/line3.json
"""

RETURN = r"""
ports:
  description: One report per port, in the order of C(ports), as C(kv720-cli --json) gives it.
  returned: always
  type: list
  elements: dict
  contains:
    port:
      description: The port as named.
      type: str
    ok:
      description: The port is as the profile (in check mode, already was).
      type: bool
    changed:
      description: Field to [old, new] for each field the repeater now holds as sent.
      type: dict
    differs:
      description: In check mode, field to [the repeater's value, the profile's].
      type: dict
    unknown:
      description: Field to [old, sent] for each change sent without a usable answer.
      type: dict
    sent:
      description: The commands C(answered), C(unanswered) and C(notSent).
      type: dict
    settings:
      description: The last settings read from the repeater, or null.
      type: dict
    error:
      description: kv720-cli's message for the port, or null.
      type: str
  sample:
    - port: /dev/ttyUSB0
      ok: true
      changed: {Baud: [9600, 19200]}
      sent: {answered: ["Baud=19200 (B19200)"], unanswered: [], notSent: []}
      settings: {Version: "5.1", Mode: 1, LineA: 0, LineB: 1, Baud: 19200, Parity: 0,
                 DataBits: 8, StopBits: 1, TimeDelay: 1000, Language: 0}
      error: null
failed_ports:
  description: The ports that were not brought to the profile, each with its account.
  returned: when any failed
  type: list
  elements: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kv720.site.plugins.module_utils.kv720_cli import (
    COMMON_OPTIONS, EXIT_USAGE, account, field_diff, run)


def main():
    options = dict(COMMON_OPTIONS)
    options.update(
        profile=dict(type="dict"),
        src=dict(type="path"),
        path=dict(type="path"),
        content=dict(type="str"),
    )
    module = AnsibleModule(
        argument_spec=options,
        mutually_exclusive=[("profile", "src", "path", "content")],
        required_one_of=[("profile", "src", "path", "content")],
        supports_check_mode=True,
    )
    params = module.params
    if params["src"] is not None:
        module.fail_json(msg="src names a file on the controller: run the module through its "
                             "action (kv720.site.profile), not on its own")

    import json
    if params["path"] is not None:
        source, data = params["path"], None
    else:
        source = "-"
        data = json.dumps(params["profile"]) if params["profile"] is not None \
            else params["content"]

    command = "check" if module.check_mode else "apply"
    reports, err, status, args = run(module, [command, source], data=data)

    changed = False
    diffs = []
    failed = []
    for report in reports:
        if module.check_mode:
            differs = report.get("differs") or {}
            # check's own status for "differs" is no failure of the port.
            if report.get("exit") not in (0, 1):
                failed.append(account(report))
            if differs:
                changed = True
                diffs.append(field_diff(report["port"], differs))
        else:
            done = dict(report.get("changed") or {})
            if done or report.get("unknown"):
                changed = True
            if done:
                diffs.append(field_diff(report["port"], done))
            if not report.get("ok"):
                failed.append(account(report))

    result = dict(changed=changed, ports=reports, cmd=args, cli_status=status)
    if module._diff:
        result["diff"] = diffs
    if failed:
        result["failed_ports"] = failed
        module.fail_json(msg="%d of %d port(s) not %s: %s" % (
            len(failed), len(reports), "checked" if module.check_mode else "set",
            " | ".join(failed)), **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
