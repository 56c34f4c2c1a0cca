#!/usr/bin/env bash
# Builds the daemon and starts it in the foreground on the embedded default.
# Ctrl-C (or SIGTERM) ends it cleanly. Arguments go to the daemon (--port=<n> ...).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" >&2
exec "$root/build/ovkelsrv" "$@"
