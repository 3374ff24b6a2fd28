# The test servers as one set: every scripts/servers/<name>.sh adds its
# packages to PACKAGES and its name to SERVERS, and defines <name>_start DIR
# (writes DIR/env with the settings to export), <name>_stop DIR and, where
# a set-up needs every server's settings, <name>_after DIR.  Sourced (after
# common.sh) by scripts/test.sh, scripts/servers.sh and bench/run.sh; sets
# $top to the source tree.
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
PACKAGES=(cmake g++ make pkg-config python3 libsqlite3-dev googletest libgtest-dev libedit-dev)
SERVERS=()
shopt -s nullglob
for _f in "$top"/scripts/servers/*.sh; do
  # shellcheck source=/dev/null
  source "$_f"
done
shopt -u nullglob
unset _f

# servers_start DIR [NAME...]: starts the named servers (default: all) in
# parallel, each in DIR/<name>, then exports their settings into this shell
# and writes them to DIR/env.sh as well.  Fails, naming the server and
# showing its log, when one does not start.
servers_start() {
  local dir=$1 s i failed=0 before
  shift
  if [ $# -gt 0 ]; then SERVERS=("$@"); fi
  before=$(compgen -e | sort)
  local pids=()
  for s in "${SERVERS[@]}"; do
    mkdir -p "$dir/$s"
    ( "${s}_start" "$dir/$s" > "$dir/$s.log" 2>&1 ) &
    pids+=($!)
  done
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "server ${SERVERS[$i]} did not start:" >&2
      tail -n 40 "$dir/${SERVERS[$i]}.log" >&2 || true
      failed=1
    fi
  done
  [ "$failed" -eq 0 ] || return 1
  for s in "${SERVERS[@]}"; do
    # shellcheck source=/dev/null
    if [ -f "$dir/$s/env" ]; then source "$dir/$s/env"; fi
  done
  # The second step runs in this shell, so its exports reach the caller.
  for s in "${SERVERS[@]}"; do
    if declare -F "${s}_after" >/dev/null; then "${s}_after" "$dir/$s"; fi
  done
  : > "$dir/env.sh"
  chmod 600 "$dir/env.sh"
  local name
  for name in $(comm -13 <(printf '%s\n' "$before") <(compgen -e | sort)); do
    printf 'export %s=%q\n' "$name" "${!name}" >> "$dir/env.sh"
  done
  if [ ${#SERVERS[@]} -gt 0 ]; then log "servers up: ${SERVERS[*]}"; fi
}

# servers_stop DIR: stops every server started in DIR (errors ignored).
servers_stop() {
  local dir=$1 s
  for s in "${SERVERS[@]}"; do
    "${s}_stop" "$dir/$s" >/dev/null 2>&1 || true
  done
}
