#!/usr/bin/env bash
# The AppStream metainfo: its newest release is the project's version and the changelog's,
# and appstreamcli finds nothing worse than hints in it:
#   check_metainfo.sh <metainfo> <version> <changelog>
set -uo pipefail
METAINFO=$1 VERSION=$2 CHANGELOG=$3

fail() { echo "metainfo: $*" >&2; exit 1; }

# The first release listed is the newest.
release=$(grep -o '<release [^>]*version="[^"]*"' "$METAINFO" | head -n 1 |
    sed 's/.*version="\([^"]*\)"/\1/')
[ "$release" = "$VERSION" ] ||
    fail "the newest release in $(basename "$METAINFO") is '$release', the project's $VERSION"
# "kv720 (1.3.0.0-1) unstable; ..." names the same version with a Debian revision.
packaged=$(sed -n '1s/^kv720 (\([^)-]*\)\(-[^)]*\)\{0,1\}).*/\1/p' "$CHANGELOG")
[ "$packaged" = "$VERSION" ] ||
    fail "the changelog's newest entry is for '$packaged', the project is $VERSION"

if ! command -v appstreamcli >/dev/null 2>&1; then
    echo "metainfo: appstreamcli is not installed (Debian package appstream): not validated"
    exit 77
fi
# Without the network, so that the result does not hang on a server; warnings fail it.
appstreamcli validate --no-net "$METAINFO" || fail "appstreamcli rejects $METAINFO"
echo "metainfo: release $VERSION, valid"
