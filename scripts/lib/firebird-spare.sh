#!/usr/bin/env bash
# Starts a throwaway Firebird server for a test that kills it: its own
# FIREBIRD root, a free loopback port, and copies of the pristine security
# and test databases that scripts/servers/firebird.sh left in FILES (same
# users and passwords as the main server).  Prints "PORT PID"; the caller
# stops the server by that pid.
#   firebird-spare.sh FILES WORKDIR
set -euo pipefail
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"
files=$1
work=$2
dist=$(dirname "$(ls /usr/lib/*/firebird/3.0/firebird.msg | head -n 1)")
mkdir -p "$work/root" "$work/lock"
for e in "$dist"/*; do
  case ${e##*/} in
    firebird.conf | databases.conf) ;;
    *) ln -sfn "$e" "$work/root/${e##*/}" ;;
  esac
done
port=$(free_port)
printf 'RemoteServicePort = %s\nRemoteBindAddress = 127.0.0.1\nSecurityDatabase = %s\n' \
  "$port" "$work/security3.fdb" > "$work/root/firebird.conf"
echo "qdltest = $work/test.fdb" > "$work/root/databases.conf"
cp "$files/spare-security3.fdb" "$work/security3.fdb"
cp "$files/spare-test.fdb" "$work/test.fdb"
FIREBIRD=$work/root FIREBIRD_LOCK=$work/lock setsid /usr/sbin/firebird \
  > "$work/server.out" 2>&1 < /dev/null &
pid=$!
for ((i = 0; i < 300; i++)); do
  if (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null; then
    echo "$port $pid"
    exit 0
  fi
  sleep 0.1
done
kill -9 "$pid" 2> /dev/null || true
exit 1
