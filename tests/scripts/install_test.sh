#!/usr/bin/env bash
# A program built against the installed libraries outside CMake, as the
# README shows: "cmake --install" into a temporary prefix, the README's
# export and import example compiled with g++ and pkg-config's ovkelsrv.pc,
# then run against SQLite installation roots that the installed
# ovkelsrv-setup prepared. The unit file is installed with the prefix's paths.
# Usage: install_test.sh <build dir> [cmake]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$1"
cmake="${2:-cmake}"
work="$(mktemp -d "${TMPDIR:-/tmp}/ovkelsrv-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log" >&2; fail "install"; }
prefix="$work/prefix"
grep -qx "ExecStart=$prefix/bin/ovkelsrv --svcmode=yes" "$prefix/lib/systemd/system/ovkelsrv.service" \
  || fail "the unit does not start $prefix/bin/ovkelsrv"
[ ! -e "$prefix/include/ovkelsrv/base/crypto/internal/ovFixedKeys.h" ] || fail "the fixed keys were installed"

# The README's example: the indented block that calls Export, wrapped in a
# program; it writes beside this test instead of /tmp.
awk '/^    / { block = block $0 "\n"; next } { if (block ~ /config\.Export\(/) { printf "%s", block; exit } block = "" }' \
  "$root/README.md" >"$work/block.txt"
[ -s "$work/block.txt" ] || fail "no export example in README.md"
{
  echo '#include "config/ovConfigManager.h"'
  echo 'int main() {'
  sed "s|/tmp/mail.xml|$work/mail.xml|g" "$work/block.txt"
  echo '}'
} >"$work/example.cpp"
PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --exists ovkelsrv || fail "pkg-config does not find ovkelsrv"
# shellcheck disable=SC2046
g++ -std=c++20 -o "$work/example" "$work/example.cpp" $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs ovkelsrv) \
  || fail "the example does not build"

export ORVENREG="$work/registry"
mkdir -p "$ORVENREG"
printf '/orven/Scripts/Mail\tServer\tSTRING\tmail.example.org\n/orven/Scripts/Mail/Templates\tSubject\tSTRING\tHello\n' >"$work/mail.tsv"
"$prefix/bin/ovkelsrv-setup" --root="$work/a" --load="$work/mail.tsv" >/dev/null
"$prefix/bin/ovkelsrv-setup" --root="$work/b" >/dev/null
# Root a exports its subtree; root b has none to export, so the file stays
# and is imported there.
ORVENSYS="$work/a" "$work/example" || fail "the example fails on root a"
if ! grep -q 'PackageName="Mail"' "$work/mail.xml" || ! grep -q '>mail.example.org<' "$work/mail.xml"; then
  fail "the export holds no Mail package: $(head -c 400 "$work/mail.xml")"
fi
ORVENSYS="$work/b" "$work/example" || fail "the example fails on root b"
imported="$(python3 - "$work/b/cfg/ovkelsrv.db" <<'PY'
import sqlite3, sys
rows = sqlite3.connect(sys.argv[1]).execute(
    "SELECT KEYNAME, KEYVALUE FROM ov_configuration WHERE KEYNAME IN ('Server', 'Subject') ORDER BY KEYNAME")
print(";".join("%s=%s" % row for row in rows))
PY
)"
[ "$imported" = "Server=mail.example.org;Subject=Hello" ] || fail "root b holds after the import: $imported"
echo "built outside CMake, exported and imported"
