#!/usr/bin/env bash
# A newcomer's first run: tools/local-service provisions a service of one's
# own, starts its three servers, and `run` starts dornak logged on to it;
# the program quits on SIGTERM with 0 and the services stop on request. The
# secrets it made stay in files of mode 0600 and out of every log.
#
#   local_service_test.sh BUILD_DIR
set -uo pipefail

build=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
base=$(mktemp -d /tmp/dk_local_service_XXXXXX)
svc=("$root/tools/local-service" -b "$build")
failed=0

export HOME=$base/home USER=carol
unset XDG_DATA_HOME XDG_CONFIG_HOME DORNAK_HOME
export DORNAK_LOCAL_IP=127.$((20 + RANDOM % 200)).$((1 + RANDOM % 250)).1
data=$HOME/.local/share/dornak
conf=$HOME/.config/dornak
mkdir -p -m 700 "$HOME"

finish() {
    "${svc[@]}" stop >/dev/null 2>&1
    rm -rf "$base"
}
trap finish EXIT

check() {  # description, command...: reports a failed check and goes on
    local what=$1
    shift
    if ! "$@"; then
        echo "FAILED: $what"
        failed=1
    fi
}

mode_is() { [ "$(stat -c %a "$1")" = "$2" ]; }

# Waits until the file holds the text or the process ends (90-s bound).
wait_text() {
    local file=$1 text=$2 pid=$3
    grep -q -m 1 -F "$text" <(timeout 90 tail -n +1 -F --pid="$pid" "$file" 2>/dev/null)
}

doc=$("${svc[@]}" start) || { echo "FAILED: start"; exit 1; }
check "the logon document is carol's in the preferences folder" [ "$doc" = "$conf/local-service-carol.dka" ]
check "the logon document is 0600" mode_is "$doc" 600
check "the configuration file is 0600" mode_is "$data/local-service/dornak-server.cfg" 600
check "the service folder is 0700" mode_is "$data/local-service" 700
check "the three services run" [ "$("${svc[@]}" status | grep -c 'running as process')" = 3 ]
password=$(sed -n 's/^pass=//p' "$doc")
check "the password is a long random one" [ ${#password} -ge 20 ]

# The program on a port of its own, logged on by `run` alone.
port=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("", 0)); print(s.getsockname()[1])')
mkdir -p -m 700 "$data"
echo "local_port=$port" >"$data/config.dkm"
QT_QPA_PLATFORM=offscreen DORNAK_OPEN_MESSAGE_WINDOW=1 DORNAK_CAMERA=synthetic DORNAK_SOUND_DIR=$base/sound \
    "${svc[@]}" run >"$base/output" 2>&1 &
pid=$!
log=$data/dornak_log
check "the program logs on to presence" wait_text "$log" "CIM logon complete" "$pid"
check "and to the place directory" wait_text "$log" "CDS logon complete" "$pid"
kill -TERM "$pid"
wait "$pid"
status=$?
check "the program ends with 0 on SIGTERM (it ended with $status)" [ $status = 0 ]
check "it cleaned up" grep -q "cleanup complete" "$log"
check "one line names the account and its logon document, nothing more" \
    [ "$(cat "$base/output")" = "dornak: logging on as carol@dornak.test on $DORNAK_LOCAL_IP with the logon document $doc" ]
check "the password is in no log" bash -c "! grep -rqF -- '$password' '$log' '$base/output' '$data/local-service/server.log' '$data/local-service/accounts.log'"

# A second account while the services run: they run again afterwards.
bob=$("${svc[@]}" add-user bob)
check "bob's logon document" [ "$bob" = "$conf/local-service-bob.dka" ]
check "the services run again after adding bob" [ "$("${svc[@]}" status | grep -c 'running as process')" = 3 ]
check "a name the service would refuse is refused" bash -c "! '${svc[0]}' -b '$build' add-user 'x' 2>/dev/null"
check "an address off the loopback is refused" bash -c "! DORNAK_LOCAL_IP=10.0.0.1 '${svc[0]}' -b '$build' status 2>/dev/null"

"${svc[@]}" stop
check "stop ends every service" [ "$("${svc[@]}" status | grep -c ': stopped')" = 3 ]

[ $failed = 0 ] && echo "local service: every check passed"
exit $failed
