#!/usr/bin/env bash
# Builds the daemon and ovkelsrv-setup (nothing else) into build/ or
# OV_BUILD_DIR, prepares the installation root (that folder, unless the
# registry value "Path" or ORVENSYS names another: folders, cfg/ovsyscfg.udl
# for an embedded SQLite database, the configuration table, the status page's
# style sheet) and starts the daemon in the foreground. Ctrl-C (or SIGTERM)
# ends it cleanly. The daemon's switches pass through:
#   --port=<n>            the TCP port (default 4410)
#   --instanceid=<n>      the instance id (default 0); a second daemon with the
#                         same id does not start on the same database, nor
#                         in the same runtime folder
#   --instancetoken=<t>   the instance token (default: a new identifier)
#   --svcmode=<yes-word>  run as a service: no log lines on the console
#   --mode=emergency      a bare HTTP server without bindings, TLS or server name
# OV_JOBS limits the compile jobs.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
for arg in "$@"; do
  case "${arg,,}" in
    -h | --help) ov_usage "$0"; exit 0 ;;
    --port=* | --instanceid=* | --instancetoken=* | --svcmode=* | --mode=*) ;;
    *) echo "run.sh: unknown argument $arg" >&2; ov_usage "$0" >&2; exit 2 ;;
  esac
done
"$ov_root/scripts/install-deps.sh" --run >&2
# A fresh build folder is configured for these two programs alone; one that
# scripts/build.sh or scripts/test.sh made keeps its configuration.
if [ ! -f "$ov_build/CMakeCache.txt" ]; then
  ov_configure "$ov_build" -DOV_BUILD_TESTS=OFF -DOV_BUILD_BENCH=OFF >&2
fi
cmake --build "$ov_build" -j"$ov_jobs" --target ovkelsrv ovkelsrv-setup >&2
"$ov_build/ovkelsrv-setup" >&2
exec "$ov_build/ovkelsrv" "$@"
