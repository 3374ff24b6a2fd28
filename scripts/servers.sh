#!/usr/bin/env bash
# Starts the test servers for work by hand (the test script and the
# benchmarks start their own):
#   scripts/servers.sh start DIR [NAME...]   then: source DIR/env.sh
#   scripts/servers.sh stop DIR              (removes what start made in DIR)
# NAME is a file name of scripts/servers/ without .sh; default all.  Ports
# are chosen free, so several sets may run side by side.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib/common.sh
source "$here/lib/common.sh"
# shellcheck source=lib/servers.sh
source "$here/lib/servers.sh"

usage() {
  echo "usage: $0 start DIR [NAME...] | stop DIR" >&2
  exit 64
}
[ $# -ge 2 ] || usage
cmd=$1
dir=$(mkdir -p "$2" && cd "$2" && pwd)
shift 2
case $cmd in
  start)
    if [ -n "$(ls -A "$dir")" ]; then
      echo "$dir is not empty: stop what runs there first, or name another directory" >&2
      exit 1
    fi
    ensure_packages "${PACKAGES[@]}"
    chmod 755 "$dir"
    if [ $# -gt 0 ]; then printf '%s\n' "$@" > "$dir/servers"; else printf '%s\n' "${SERVERS[@]}" > "$dir/servers"; fi
    servers_start "$dir" "$@" || { servers_stop "$dir"; exit 1; }
    echo "source $dir/env.sh"
    ;;
  stop)
    if [ -f "$dir/servers" ]; then mapfile -t SERVERS < "$dir/servers"; fi
    servers_stop "$dir"
    for s in "${SERVERS[@]}"; do rm -rf "${dir:?}/$s" "$dir/$s.log"; done
    rm -f "$dir/env.sh" "$dir/servers"
    ;;
  *) usage ;;
esac
