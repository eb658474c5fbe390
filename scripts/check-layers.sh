#!/usr/bin/env bash
# Fails when a file includes a header from a folder its layer must not see. The layers, each
# seeing only the ones below it:
#   app, cli -> run -> jobs -> legacy, source, settings -> paradox -> base
# (only legacy reaches the engine; the front ends read the job list and the settings through
# the session's header). Tests, benchmarks and the fuzz target may include anything.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [base]="base"
  [paradox]="paradox base"
  [settings]="settings base"
  [source]="source settings base"
  [legacy]="legacy settings paradox base"
  [jobs]="jobs legacy source settings base"
  [run]="run jobs legacy source settings base"
  [cli]="cli run jobs settings base"
  [app]="app run jobs settings base"
  [tools/pdxtool]="tools/pdxtool paradox base"
  [tools/make-legacy-tables]="tools/make-legacy-tables jobs legacy source settings paradox base"
)

status=0
# A layer sees whole folders, never a single header of another layer.
for layer in "${!allowed[@]}"; do
  for below in ${allowed[$layer]}; do
    if [ ! -d "$below" ]; then
      echo "scripts/check-layers.sh: $layer may see \"$below\", which is not a folder" >&2
      status=1
    fi
  done
done
for layer in "${!allowed[@]}"; do
  [ -d "$layer" ] || continue
  files=$(find "$layer" \( -name '*.cpp' -o -name '*.h' \) -print)
  [ -n "$files" ] || continue
  # shellcheck disable=SC2086
  awk -v layer="$layer" -v allowed="${allowed[$layer]}" '
    BEGIN { n = split(allowed, below, " ") }
    match($0, /^[ \t]*#[ \t]*include[ \t]+"[^"]+"/) {
      header = $0
      sub(/^[^"]*"/, "", header); sub(/".*$/, "", header)
      if (index(header, "/") == 0) next  # a header beside the file is its own layer
      for (i = 1; i <= n; ++i) if (header == below[i] || index(header, below[i] "/") == 1) next
      printf "%s:%d: %s must not include \"%s\"\n", FILENAME, FNR, layer, header > "/dev/stderr"
      bad = 1
    }
    END { exit bad }' $files || status=1
done

# Inside the engine, each file sees only its own layer and the ones below it:
#   platform files and locks < file door and test hooks < page cache < journal and transactions
#   < backups < index tree (and the header of the key comparer its walk goes by) < table (every
#   other file: records, headers, the table itself)
# Error.h, File.h and Family.* (the names of a family's files, which the journal and the table
# both go by) are seen by all.
paradox_layer() {
  case "$1" in
    paradox/Error.h | paradox/File.h | paradox/Family.*) echo 0 ;;
    paradox/PlatformFile* | paradox/Lock*) echo 1 ;;
    paradox/FileIo.* | paradox/FileHooks.h | paradox/hooks/*) echo 2 ;;
    paradox/FileCache.* | paradox/UndoLevel.*) echo 3 ;;
    paradox/Journal.* | paradox/JournalFormat.* | paradox/FamilyJournal.*) echo 4 ;;
    paradox/Backup.*) echo 5 ;;
    paradox/IndexTree.* | paradox/KeyComparer.h) echo 6 ;;
    *) echo 7 ;;
  esac
}
while IFS= read -r file; do
  rank=$(paradox_layer "$file")
  while IFS=: read -r line header; do
    case "$header" in paradox/*) ;; *) continue ;; esac
    if [ "$(paradox_layer "$header")" -gt "$rank" ]; then
      echo "$file:$line: must not include \"$header\" (a layer above it in the engine)" >&2
      status=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done < <(find paradox \( -name '*.cpp' -o -name '*.h' \) -print | sort)

exit $status
