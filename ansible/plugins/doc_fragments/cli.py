# -*- coding: utf-8 -*-
# Copyright (c) 2026 the kv720 authors. MIT License.
# The options every module shares: the ports and how kv720-cli is run.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):

    DOCUMENTATION = r"""
options:
  ports:
    description:
      - The repeaters' configuration lines on the managed host, as C(kv720-cli --port) takes
        them; a serial device such as C(/dev/serial/by-id/usb-...), or a port served over the
        network, C(tcp://HOST:PORT) or C(rfc2217://HOST:PORT).
    type: list
    elements: str
    required: true
    aliases: [port]
  wait:
    description:
      - How long each poll's answer is waited for, in milliseconds (C(kv720-cli --wait)); for
        slow links such as adapters behind a network or a radio.
    type: int
  cli:
    description:
      - The C(kv720-cli) to run on the managed host; a name is looked up in its C(PATH).
    type: str
    default: kv720-cli
"""
