#!/bin/sh
# Strips a program as Debian's own packaging does: also the compilers' notes in .comment and
# .note, which nothing needs at run time.
exec strip --remove-section=.comment --remove-section=.note --strip-unneeded "$@"
