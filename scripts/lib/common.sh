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
  export DEBIAN_FRONTEND=noninteractive
  # Servers are started by the scripts themselves; keep package scripts from
  # starting or restarting services.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod +x /usr/sbin/policy-rc.d
    QDL_REMOVE_POLICY_RC=1
  fi
  apt-get update -q >/dev/null
  apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
  if [ -n "${QDL_REMOVE_POLICY_RC:-}" ]; then rm -f /usr/sbin/policy-rc.d; fi
}

# Prints a TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
  python3 - <<'PY'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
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
