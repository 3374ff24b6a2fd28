# PostgreSQL: two private clusters on loopback for one run, a plain one and
# one with ssl=on and a self-signed certificate.  Each has its own port and
# socket directory, scram-sha-256 over TCP, and a test role (random
# password) owning a test database.  Sourced by scripts/test.sh.
#
# Exports for the plain cluster QDL_TEST_PGSQL_{HOST,PORT,DATABASE,USER,
# PASSWORD,SOCKETDIR}, and the same with QDL_TEST_PGSQL_TLS_ for the TLS one.

PACKAGES+=(postgresql libpq-dev openssl)
SERVERS+=(pgsql)

# The server binaries of the newest installed major version.
pgsql_bindir() {
  local d
  d=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  [ -n "$d" ] || { echo "no PostgreSQL server installed" >&2; return 1; }
  printf '%s\n' "$d"
}

pgsql_as_postgres() { runuser -u postgres -- "$@"; }

# pgsql_configure DATA PORT SOCKDIR: settings for a throw-away test cluster.
pgsql_configure() {
  local data=$1 port=$2 sock=$3
  cat >> "$data/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$sock'
max_connections = 300
fsync = off
synchronous_commit = off
full_page_writes = off
shared_buffers = 32MB
EOF
  # Trust only for the superuser on the private socket (the set-up below);
  # everyone else logs in with a password.
  cat > "$data/pg_hba.conf" <<EOF
local all postgres trust
local all all scram-sha-256
host all all 127.0.0.1/32 scram-sha-256
EOF
}

# pgsql_cluster_up DATA SOCKDIR PORT ROLE PASSWORD: starts the cluster and
# creates the role and its database.
pgsql_cluster_up() {
  local data=$1 sock=$2 port=$3 role=$4 password=$5 bin
  bin=$(pgsql_bindir)
  if ! pgsql_as_postgres "$bin/pg_ctl" -w -t 60 -D "$data" -l "$data.log" start; then
    tail -n 20 "$data.log" >&2 || true
    return 1
  fi
  head -n 1 "$data/postmaster.pid" > "$data.pid"
  # The password is made by make_password (letters and digits only), so it
  # can stand in a literal as it is.
  "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$sock" -p "$port" -U postgres -d postgres <<EOF
CREATE ROLE $role LOGIN CREATEDB CREATEROLE PASSWORD '$password';
CREATE DATABASE $role OWNER $role;
EOF
}

# pgsql_env PREFIX PORT SOCKDIR ROLE PASSWORD: export lines for DIR/env.
pgsql_env() {
  printf 'export %s_HOST=127.0.0.1\n' "$1"
  printf 'export %s_PORT=%s\n' "$1" "$2"
  printf 'export %s_SOCKETDIR=%s\n' "$1" "$3"
  printf 'export %s_DATABASE=%s\n' "$1" "$4"
  printf 'export %s_USER=%s\n' "$1" "$4"
  printf 'export %s_PASSWORD=%s\n' "$1" "$5"
}

pgsql_start() {
  local dir=$1 bin pw pw_tls port port_tls
  bin=$(pgsql_bindir)
  mkdir -p "$dir/plain" "$dir/tls" "$dir/s1" "$dir/s2"
  chown postgres: "$dir" "$dir/plain" "$dir/tls" "$dir/s1" "$dir/s2"
  chmod 700 "$dir/plain" "$dir/tls"

  # The superuser gets a password too, though it only logs in over the
  # private socket.
  make_password > "$dir/su.pw"
  chown postgres: "$dir/su.pw"
  chmod 600 "$dir/su.pw"
  pgsql_as_postgres "$bin/initdb" -D "$dir/plain" -U postgres --pwfile="$dir/su.pw" -E UTF8 \
    --locale=C.UTF-8 --auth-local=trust --auth-host=scram-sha-256 --no-sync >/dev/null
  rm -f "$dir/su.pw"
  # The TLS cluster starts as a copy of the fresh one.
  pgsql_as_postgres cp -a "$dir/plain/." "$dir/tls/"

  { read -r port; read -r port_tls; } < <(free_ports 2)
  pgsql_configure "$dir/plain" "$port" "$dir/s1"
  pgsql_configure "$dir/tls" "$port_tls" "$dir/s2"

  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" \
    -keyout "$dir/tls/server.key" -out "$dir/tls/server.crt" >/dev/null 2>&1
  chown postgres: "$dir/tls/server.key" "$dir/tls/server.crt"
  chmod 600 "$dir/tls/server.key"
  cat >> "$dir/tls/postgresql.conf" <<EOF
ssl = on
ssl_cert_file = 'server.crt'
ssl_key_file = 'server.key'
EOF

  pw=$(make_password)
  pw_tls=$(make_password)
  pgsql_cluster_up "$dir/plain" "$dir/s1" "$port" qdltest "$pw"
  pgsql_cluster_up "$dir/tls" "$dir/s2" "$port_tls" qdltest "$pw_tls"
  {
    pgsql_env QDL_TEST_PGSQL "$port" "$dir/s1" qdltest "$pw"
    pgsql_env QDL_TEST_PGSQL_TLS "$port_tls" "$dir/s2" qdltest "$pw_tls"
  } > "$dir/env"
  log "pgsql: plain on 127.0.0.1:$port, TLS on 127.0.0.1:$port_tls"
}

# Fast shutdown by the recorded postmaster pids; SIGKILL after 5 seconds.
pgsql_stop() {
  local dir=$1 f pid
  for f in "$dir/plain" "$dir/tls"; do
    # The pid noted after start, else the server's own file (a start
    # that timed out).
    pid=
    if [ -f "$f.pid" ]; then
      pid=$(cat "$f.pid")
    elif [ -f "$f/postmaster.pid" ]; then
      pid=$(head -n 1 "$f/postmaster.pid")
    fi
    # SIGINT: PostgreSQL's fast shutdown.
    stop_pid "$pid" INT
    rm -f "$f.pid"
  done
}
