# Shared by the scripts: package checks, free ports, logging.
# Sourced, never run.

log() { printf '==> %s\n' "$*" >&2; }

# Installs the Debian packages that are missing (apt-get update once, only
# when something is missing).  Run by a normal user, names them and fails.
ensure_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
  log "installing ${missing[*]}"
  # Servers are started by the scripts themselves; keep package scripts from
  # starting or restarting services.  The subshell's trap takes the policy
  # file away again on every way out, a failed install included.
  (
    export DEBIAN_FRONTEND=noninteractive
    if [ ! -e /usr/sbin/policy-rc.d ]; then
      trap 'rm -f /usr/sbin/policy-rc.d' EXIT
      printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
      chmod +x /usr/sbin/policy-rc.d
    fi
    apt-get update -q >/dev/null
    apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
  )
}

# Prints N different TCP ports on 127.0.0.1 that nothing listens on now,
# one a line (all are held open together while they are chosen).
free_ports() {
  python3 - "$1" <<'PY'
import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
for s in held:
    print(s.getsockname()[1])
PY
}

free_port() { free_ports 1; }

# Stops process PID with SIGNAL (default TERM), waits up to five seconds for
# it to go, then kills it.  A pid that is already gone is not an error.
stop_pid() {
  local pid=$1 sig=${2:-TERM} i
  [ -n "$pid" ] || return 0
  kill -"$sig" "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

# Waits until "$@" succeeds, up to $QDL_WAIT_SECONDS (default 60).
wait_for() {
  local i
  for ((i = 0; i < ${QDL_WAIT_SECONDS:-60} * 10; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# Random password for a test server (no built-in secrets).
make_password() {
  head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 20
}
