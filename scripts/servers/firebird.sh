# Firebird 3: a private SuperServer on 127.0.0.1 for the remote rows, and a
# private embedded set-up (no server) for the tests that attach by file
# path.  Sourced by scripts/test.sh.
#
# Server: FIREBIRD points at a root of symlinks to the packaged files with
# our own firebird.conf (port, loopback, security database) and
# databases.conf (the alias "qdltest").  The security database is a copy of
# the packaged one; SYSDBA's and the test user's passwords are made for the
# run and set with embedded isql before the server starts.
#
# Embedded: a second root with ServerMode = SuperClassic, so that several
# test processes may open the one embedded database at once, and a lock
# directory of its own; the tests set FIREBIRD and FIREBIRD_LOCK from
# QDL_TEST_FIREBIRD_EMBEDDED_ROOT and _LOCK.

PACKAGES+=(firebird3.0-server firebird-dev)
SERVERS+=(firebird)

FIREBIRD_LOG=/var/log/firebird/firebird3.0.log
FIREBIRD_SPARE=$(cd "$(dirname "${BASH_SOURCE[0]}")/../lib" && pwd)/firebird-spare.sh

# The packaged FIREBIRD root (plugins, intl, messages), known once the
# packages are installed.
firebird_priv_dist() {
  dirname "$(ls /usr/lib/*/firebird/3.0/firebird.msg | head -n 1)"
}

# firebird_priv_root ROOT CONF: a FIREBIRD root of symlinks to the packaged
# entries, with CONF as its firebird.conf and an empty databases.conf.
firebird_priv_root() {
  local root=$1 conf=$2 dist e
  dist=$(firebird_priv_dist)
  mkdir -p "$root"
  for e in "$dist"/*; do
    case ${e##*/} in
      firebird.conf | databases.conf) ;;
      *) ln -sfn "$e" "$root/${e##*/}" ;;
    esac
  done
  printf '%s\n' "$conf" > "$root/firebird.conf"
  : > "$root/databases.conf"
}

# firebird_priv_isql ROOT LOCK DATABASE SQL: runs SQL through embedded isql
# as SYSDBA (no server involved).  DATABASE may be empty for a script that
# creates its own database.
firebird_priv_isql() {
  local root=$1 lock=$2 db=$3 sql=$4
  if [ -n "$db" ]; then
    printf '%s\n' "$sql" | FIREBIRD=$root FIREBIRD_LOCK=$lock isql-fb -q -b -user SYSDBA "$db"
  else
    printf '%s\n' "$sql" | FIREBIRD=$root FIREBIRD_LOCK=$lock isql-fb -q -b -user SYSDBA
  fi
}

firebird_start() {
  local dir=$1 port sysdba_pw user_pw
  dir=$(cd "$dir" && pwd)
  port=$(free_port)
  sysdba_pw=$(make_password)
  user_pw=$(make_password)
  mkdir -p "$dir/lock" "$dir/elock"

  # The packaged server writes its log here whatever FIREBIRD says.
  mkdir -p "${FIREBIRD_LOG%/*}"
  [ -e "$FIREBIRD_LOG" ] || touch "$FIREBIRD_LOG"
  chown firebird:firebird "$FIREBIRD_LOG" 2>/dev/null || true

  firebird_priv_root "$dir/root" "RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $dir/security3.fdb
UdfAccess = None"
  echo "qdltest = $dir/test.fdb" > "$dir/root/databases.conf"
  cp /var/lib/firebird/3.0/system/security3.fdb "$dir/security3.fdb"

  # Users first, then the test database owned by the test user.
  firebird_priv_isql "$dir/root" "$dir/lock" "$dir/security3.fdb" \
    "CREATE OR ALTER USER SYSDBA PASSWORD '$sysdba_pw' USING PLUGIN Srp;
CREATE OR ALTER USER QDLTEST PASSWORD '$user_pw' USING PLUGIN Srp;
COMMIT;"
  firebird_priv_isql "$dir/root" "$dir/lock" "" \
    "CREATE DATABASE '$dir/test.fdb' USER 'QDLTEST' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;"

  # The embedded set-up: its own root, lock directory and database file,
  # apart from the server's files (the server holds those open).
  firebird_priv_root "$dir/eroot" "ServerMode = SuperClassic
UdfAccess = None"
  firebird_priv_isql "$dir/eroot" "$dir/elock" "" \
    "CREATE DATABASE '$dir/embedded.fdb' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;"

  # Pristine copies for the throwaway servers of scripts/lib/firebird-spare.sh.
  cp "$dir/security3.fdb" "$dir/spare-security3.fdb"
  cp "$dir/test.fdb" "$dir/spare-test.fdb"

  FIREBIRD=$dir/root FIREBIRD_LOCK=$dir/lock /usr/sbin/firebird > "$dir/server.out" 2>&1 &
  echo $! > "$dir/pid"
  if ! wait_for bash -c "exec 3<>/dev/tcp/127.0.0.1/$port"; then
    echo "firebird did not open port $port" >&2
    cat "$dir/server.out" >&2 || true
    return 1
  fi
  # Ready when the test user can attach by the alias.
  # (The password goes through the environment, not the command line.)
  if ! ISC_USER=QDLTEST ISC_PASSWORD=$user_pw wait_for bash -c \
      "echo 'SELECT 1 FROM RDB\$DATABASE;' | isql-fb -q -b '127.0.0.1/$port:qdltest'"; then
    echo "firebird did not accept the test user" >&2
    return 1
  fi

  cat > "$dir/env" <<EOF
export QDL_TEST_FIREBIRD_HOST=127.0.0.1
export QDL_TEST_FIREBIRD_PORT=$port
export QDL_TEST_FIREBIRD_DATABASE=qdltest
export QDL_TEST_FIREBIRD_USER=QDLTEST
export QDL_TEST_FIREBIRD_PASSWORD=$user_pw
export QDL_TEST_FIREBIRD_SYSDBA_PASSWORD=$sysdba_pw
export QDL_TEST_FIREBIRD_PATH=$dir/test.fdb
export QDL_TEST_FIREBIRD_SERIAL=$dir/serial.lock
export QDL_TEST_FIREBIRD_EMBEDDED_ROOT=$dir/eroot
export QDL_TEST_FIREBIRD_EMBEDDED_LOCK=$dir/elock
export QDL_TEST_FIREBIRD_EMBEDDED_DATABASE=$dir/embedded.fdb
export QDL_TEST_FIREBIRD_SPARE="$FIREBIRD_SPARE $dir"
EOF
  chmod 600 "$dir/env"
}

firebird_stop() {
  local dir=$1
  [ -f "$dir/pid" ] || return 0
  # Seen once: a server that ignores SIGTERM; stop_pid kills it then.
  stop_pid "$(cat "$dir/pid")"
  rm -f "$dir/pid"
}
