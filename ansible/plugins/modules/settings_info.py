#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (c) 2026 the kv720 authors. MIT License (see the collection's galaxy.yml).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: settings_info
short_description: Read the settings of KV720 repeaters
description:
  - Polls the KV720 repeaters on the given ports of the managed host once with the host's
    C(kv720-cli) (C(kv720-cli --json show)) and returns their settings, for C(register),
    facts and reports. Sends nothing but the poll; never C(changed).
  - Fails when any port does not answer, with kv720-cli's message for it; the settings of the
    ports that answered are returned all the same.
version_added: "1.3.0"
author: the kv720 authors
extends_documentation_fragment:
  - kv720.site.cli
attributes:
  check_mode:
    support: full
  diff_mode:
    support: none
seealso:
  - module: kv720.site.profile
"""

EXAMPLES = r"""
- name: Read the cabinet's repeaters
  kv720.site.settings_info:
    ports:
      - /dev/ttyUSB0
      - tcp://localhost:4001
  register: kv720

- name: Every repeater at 19200 Bd?
  ansible.builtin.assert:
    that: kv720.settings | dict2items | map(attribute='value.Baud') | unique == [19200]
"""

RETURN = r"""
settings:
  description: Port to the settings its repeater reported (C(Version) a string, the rest
    numbers, as in a profile file); ports that did not answer are left out.
  returned: always
  type: dict
  sample:
    /dev/ttyUSB0: {Version: "5.1", Mode: 1, LineA: 0, LineB: 1, Baud: 9600, Parity: 0,
                   DataBits: 8, StopBits: 1, TimeDelay: 1000, Language: 0}
ports:
  description: One report per port, in the order of C(ports), as C(kv720-cli --json) gives it
    (C(port), C(ok), C(settings), C(error)).
  returned: always
  type: list
  elements: dict
failed_ports:
  description: The ports that did not answer, each with kv720-cli's message.
  returned: when any failed
  type: list
  elements: str
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kv720.site.plugins.module_utils.kv720_cli import (
    COMMON_OPTIONS, account, run)


def main():
    module = AnsibleModule(argument_spec=dict(COMMON_OPTIONS), supports_check_mode=True)
    reports, err, status, args = run(module, ["show"])
    settings = dict((report["port"], report["settings"]) for report in reports
                    if report.get("settings") is not None)
    failed = [account(report) for report in reports if not report.get("ok")]
    result = dict(changed=False, settings=settings, ports=reports, cmd=args, cli_status=status)
    if failed:
        result["failed_ports"] = failed
        module.fail_json(msg="%d of %d port(s) not read: %s" % (
            len(failed), len(reports), " | ".join(failed)), **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
