# -*- coding: utf-8 -*-
# Copyright (c) 2026 the kv720 authors. MIT License.
# A profile given as src lives on the controller: read it here and hand its text to the module.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

from ansible.errors import AnsibleError
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase

# kv720-cli takes no larger profile either.
MAX_PROFILE = 1024 * 1024


class ActionModule(ActionBase):

    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        args = dict(self._task.args)
        src = args.pop("src", None)
        if src is not None:
            others = [key for key in ("profile", "path", "content") if args.get(key) is not None]
            if others:
                result.update(failed=True,
                              msg="src and %s exclude each other" % ", ".join(others))
                return result
            try:
                found = self._find_needle("files", src)
                with open(found, "rb") as source:
                    data = source.read(MAX_PROFILE + 1)
            except (AnsibleError, OSError) as error:
                result.update(failed=True, msg="src %s: %s" % (src, to_text(error)))
                return result
            if len(data) > MAX_PROFILE:
                result.update(failed=True, msg="src %s: larger than 1 MiB" % src)
                return result
            args["content"] = to_text(data, errors="surrogate_or_strict")
        result.update(self._execute_module(module_name=self._task.resolved_action or
                                           "kv720.site.profile",
                                           module_args=args, task_vars=task_vars))
        return result
