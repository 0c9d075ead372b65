#!/usr/bin/env bash
# Source rules that the compiler does not check: the project's formatting, and <windows.h> only in the
# Win32 backend.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.hpp' | sort)
status=0

if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "check-sources: files differ from .clang-format (run clang-format -i on them)" >&2
  status=1
fi

offenders=$(grep -liE '#[[:space:]]*include[[:space:]]*[<"]windows\.h[>"]' "${sources[@]}" |
            grep -v '^src/platform/win32/' || true)
if [[ -n "$offenders" ]]; then
  echo "check-sources: <windows.h> outside src/platform/win32:" >&2
  echo "$offenders" >&2
  status=1
fi
exit $status
