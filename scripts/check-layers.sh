#!/usr/bin/env bash
# Fails when a file includes a header from a folder its layer must not see. The layers, each
# seeing only the ones below it:
#   app, cli -> run -> jobs -> legacy, source, settings -> paradox
# (only legacy reaches the engine; the front ends read the job list and the settings through
# the session's header). Tests, benchmarks and the fuzz target may include anything.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [paradox]="paradox"
  [settings]="settings"
  [source]="source settings"
  [legacy]="legacy settings paradox"
  [jobs]="jobs legacy source settings"
  [run]="run jobs legacy source settings"
  [cli]="cli run jobs settings"
  [app]="app run jobs settings"
  [tools/pdxtool]="tools/pdxtool paradox"
  [tools/make-legacy-tables]="tools/make-legacy-tables jobs legacy source settings paradox"
)

status=0
for layer in "${!allowed[@]}"; do
  [ -d "$layer" ] || continue
  while IFS=: read -r file line text; do
    header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/' <<<"$text")
    ok=0
    for below in ${allowed[$layer]}; do
      case "$header" in "$below"/*) ok=1 ;; esac
    done
    # A header beside the file (no folder in the name) is its own layer's.
    case "$header" in */*) ;; *) ok=1 ;; esac
    if [ "$ok" = 0 ]; then
      echo "$file:$line: $layer must not include \"$header\"" >&2
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' --include='*.cpp' --include='*.h' "$layer" || true)
done
exit $status
