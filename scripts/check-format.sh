#!/usr/bin/env bash
# Checks every C and C++ file git knows against .clang-format; names the
# files that differ (fix them with clang-format -i) and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=()
while IFS= read -r f; do
  clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
if [ ${#bad[@]} -gt 0 ]; then
  echo "not in the project's format (clang-format -i FILE):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
