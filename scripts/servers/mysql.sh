# MariaDB for the mysql backend: two private servers on loopback, each with
# a data directory of its own made by mariadb-install-db, a TCP port and a
# unix socket.  The plain one has TLS disabled; the second one has TLS on
# with a self-signed certificate made here.  Each gets a test database and
# a test user (for 127.0.0.1 and for localhost, that is the socket) with a
# random password.  Sourced by scripts/test.sh.
PACKAGES+=(mariadb-server mariadb-client libmariadb-dev openssl)
SERVERS+=(mysql)

# mysql_instance DIR PORT [mariadbd options...]: makes DIR/data, starts the
# server (pid in DIR/pid) and creates the test database and user, whose
# password is written to DIR/password.
mysql_instance() {
  local dir=$1 port=$2
  shift 2
  local sock=$dir/sock pass
  # A temporary directory of its own: two bootstraps sharing /tmp collide.
  mkdir -p "$dir/tmp"
  mariadb-install-db --rpm --no-defaults --datadir="$dir/data" --user="$(id -un)" \
    --tmpdir="$dir/tmp" \
    --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve \
    --innodb-buffer-pool-size=32M --innodb-log-file-size=8M --innodb-flush-method=nosync \
    >"$dir/install.log" 2>&1 || { cat "$dir/install.log"; return 1; }
  mariadbd --no-defaults --datadir="$dir/data" --user="$(id -un)" \
    --port="$port" --bind-address=127.0.0.1 --socket="$sock" \
    --pid-file="$dir/mariadbd.pid" --log-error="$dir/error.log" --tmpdir="$dir/tmp" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --innodb-buffer-pool-size=64M --innodb-log-file-size=8M --innodb-flush-method=nosync \
    --innodb-flush-log-at-trx-commit=2 --skip-name-resolve --max-connections=400 \
    "$@" </dev/null >>"$dir/error.log" 2>&1 &
  echo $! >"$dir/pid"
  if ! wait_for mariadb-admin --no-defaults --socket="$sock" -uroot ping; then
    tail -n 20 "$dir/error.log"
    return 1
  fi
  pass=$(make_password)
  mariadb --no-defaults --socket="$sock" -uroot <<SQL || return 1
CREATE DATABASE qdltest CHARACTER SET utf8mb4;
CREATE USER 'qdl'@'127.0.0.1' IDENTIFIED BY '$pass';
CREATE USER 'qdl'@'localhost' IDENTIFIED BY '$pass';
GRANT ALL ON qdltest.* TO 'qdl'@'127.0.0.1';
GRANT ALL ON qdltest.* TO 'qdl'@'localhost';
SQL
  printf '%s\n' "$pass" >"$dir/password"
}

# mysql_env PREFIX DIR PORT: the export lines for one instance.
mysql_env() {
  local prefix=$1 dir=$2 port=$3
  printf 'export %s_HOST=127.0.0.1\n' "$prefix"
  printf 'export %s_PORT=%s\n' "$prefix" "$port"
  printf 'export %s_DATABASE=qdltest\n' "$prefix"
  printf 'export %s_USER=qdl\n' "$prefix"
  printf 'export %s_PASSWORD=%s\n' "$prefix" "$(cat "$dir/password")"
  printf 'export %s_SOCKET=%s\n' "$prefix" "$dir/sock"
}

mysql_start() {
  local dir=$1 plain_port tls_port rc=0
  { read -r plain_port; read -r tls_port; } < <(free_ports 2)
  mkdir -p "$dir/tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -keyout "$dir/tls/key.pem" -out "$dir/tls/cert.pem" >/dev/null 2>&1 || return 1
  mysql_instance "$dir/plain" "$plain_port" --skip-ssl &
  local p1=$!
  mysql_instance "$dir/tls" "$tls_port" --ssl-cert="$dir/tls/cert.pem" \
    --ssl-key="$dir/tls/key.pem" --ssl-ca="$dir/tls/cert.pem" &
  local p2=$!
  wait "$p1" || rc=1
  wait "$p2" || rc=1
  [ "$rc" -eq 0 ] || return 1
  {
    mysql_env QDL_TEST_MYSQL "$dir/plain" "$plain_port"
    mysql_env QDL_TEST_MYSQL_TLS "$dir/tls" "$tls_port"
  } >"$dir/env"
}

mysql_stop() {
  local dir=$1 f
  for f in "$dir/plain/pid" "$dir/tls/pid"; do
    [ -f "$f" ] || continue
    stop_pid "$(cat "$f")"
    rm -f "$f"
  done
}
