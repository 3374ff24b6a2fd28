# The sybase backend's server: our own TDS 5.0 test server (tests/tdsserver)
# over in-memory SQLite databases, built here on its own because servers
# start before the project is built.  FreeTDS is pinned to TDS 5.0 through
# a private freetds.conf (FREETDSCONF) that names the server QDLTDS.
PACKAGES+=(freetds-dev libsqlite3-dev)
SERVERS+=(sybase)

sybase_start() { # DIR
  local dir=$1 port password
  cmake -S "$top/tests/tdsserver" -B "$dir/build" >/dev/null
  cmake --build "$dir/build" -j "$(nproc)" >/dev/null
  port=$(free_port)
  password=$(make_password)
  cat > "$dir/freetds.conf" <<CONF
[global]
	tds version = 5.0
[QDLTDS]
	host = 127.0.0.1
	port = $port
	tds version = 5.0
CONF
  QDL_TDS_PASSWORD=$password "$dir/build/quendal_tdsserver" --port "$port" --user qdl \
    --name QDLTDS --databases master,qdltest,qdlother --ready "$dir/ready" \
    > "$dir/server.log" 2>&1 &
  echo $! > "$dir/pid"
  wait_for test -s "$dir/ready" || return 1
  cat > "$dir/env" <<ENV
export FREETDSCONF=$dir/freetds.conf
export QDL_TEST_SYBASE_HOST=QDLTDS
export QDL_TEST_SYBASE_PORT=$port
export QDL_TEST_SYBASE_DATABASE=qdltest
export QDL_TEST_SYBASE_USER=qdl
export QDL_TEST_SYBASE_PASSWORD=$password
ENV
}

sybase_stop() { # DIR
  local dir=$1
  [ -f "$dir/pid" ] || return 0
  stop_pid "$(cat "$dir/pid")"
  rm -f "$dir/pid"
}
