#!/usr/bin/env bash
# Builds the daemon, prepares its installation root (build/ unless the
# registry value "Path" or ORVENSYS names another: folders, cfg/ovsyscfg.udl
# for an embedded SQLite database, the configuration table) and starts it in
# the foreground. Ctrl-C (or SIGTERM) ends it cleanly. Arguments go to the
# daemon (--port=<n> ...).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" >&2
"$root/build/ovkelsrv-setup" >&2
exec "$root/build/ovkelsrv" "$@"
