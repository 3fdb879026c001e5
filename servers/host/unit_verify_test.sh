#!/bin/sh
# systemd-analyze verify on the example unit, once per service, with the
# program path pointed at the built server (verify insists that it exists).
# Exit 77 (skipped) where systemd-analyze is not installed.
#   unit_verify_test.sh <dornak-server> <unit template>
set -eu
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "systemd-analyze is not installed: the unit is not verified"
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for service in uds cim cds; do
    sed "s|/usr/local/bin/dornak-server|$1|" "$2" >"$dir/dornak-server@$service.service"
    out=$(systemd-analyze verify "$dir/dornak-server@$service.service" 2>&1) || { echo "$out"; exit 1; }
    # verify also warns without failing: a warning is a failure here
    if [ -n "$out" ]; then echo "$out"; exit 1; fi
done
echo "the unit verifies for uds, cim and cds"
