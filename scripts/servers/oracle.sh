# The oracle row.  No Oracle server can run here: the backend's test build
# talks to the OCI stand-in (tests/ocilayer), whose "server" is a
# directory of SQLite files, one per service name.  This sets up that
# directory with the service QUENDAL, a user with a fresh password, and
# the row's settings.  When QDL_TEST_ORACLE_DATABASE is already set (a real
# server for a build against a real SDK), nothing is changed.
PACKAGES+=(libsqlite3-dev)
SERVERS+=(oracle)

oracle_start() {
  local dir=$1 password
  if [ -n "${QDL_TEST_ORACLE_DATABASE:-}" ]; then
    : > "$dir/env"
    return 0
  fi
  mkdir -p "$dir/db"
  : > "$dir/db/QUENDAL.db"
  password=$(make_password)
  cat > "$dir/env" <<ENV
export QDL_OCILAYER_DIR=$dir/db
export QDL_OCILAYER_USER=quendal
export QDL_OCILAYER_PASSWORD=$password
export QDL_TEST_ORACLE_HOST=127.0.0.1
export QDL_TEST_ORACLE_PORT=$(free_port)
export QDL_TEST_ORACLE_DATABASE=QUENDAL
export QDL_TEST_ORACLE_USER=quendal
export QDL_TEST_ORACLE_PASSWORD=$password
ENV
}

oracle_stop() {
  # Nothing runs; the files go with the scratch directory.
  return 0
}
