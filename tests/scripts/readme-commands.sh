#!/usr/bin/env bash
# Follows the README as a new user does: every program it tells the user to
# start must exist once the command it relies on to build it has run.
#
# The README's own scripts (the rows of its command table, such as
# scripts/run and scripts/test) are run for real, with `cmake --build`,
# `ctest`, `sudo` and `apt-get` replaced by recorders: the configuration is
# real (in a scratch build folder), nothing is compiled, installed or
# started, and the build folder's own graph (ninja -t query) tells which
# files the recorded build would make.
#
# Which command builds a program `build/...`: the command table's row that
# names it; else a script of that table that its section of the README has
# the user run (the section on recording without the unit starts the program
# with scripts/run); else the full build, scripts/test. Commands are the
# first word of a `code span` or of a line of a fenced block, after any
# VARIABLE=value, when it is a relative path (not a folder, not a pattern
# such as locale/<lang>/...). Repository files named so must exist, and
# scripts among them be executable.
#
# Usage: readme-commands.sh SOURCE_DIR SCRATCH_DIR [NINJA]
set -euo pipefail
source_dir="$(cd "$1" && pwd)"
scratch="$2"
ninja="${3:-ninja}"
readme="$source_dir/README.md"
full_build="scripts/test"

rm -rf "$scratch"
mkdir -p "$scratch/stubs" "$scratch/build"
scratch="$(cd "$scratch" && pwd)"
real_cmake="$(command -v cmake)"

# The recorders. A configuration goes to the real cmake; a build is written
# down as its build folder and targets ("all" when none is named).
cat >"$scratch/stubs/cmake" <<EOF
#!/usr/bin/env bash
for a in "\$@"; do
  if [ "\$a" = --build ]; then
    dir=""; targets=(); state=""
    for b in "\$@"; do
      case "\$state:\$b" in
        :--build) state=dir ;;
        dir:*) dir="\$b"; state="" ;;
        :--target) state=target ;;
        target:-*) state="" ;;
        target:*) targets+=("\$b") ;;
        :--) break ;;
      esac
    done
    [ \${#targets[@]} -gt 0 ] || targets=(all)
    echo "\$dir \${targets[*]}" >>"\$README_BUILD_LOG"
    exit 0
  fi
done
exec "$real_cmake" "\$@"
EOF
for tool in ctest sudo apt-get; do
  printf '#!/bin/sh\necho "%s $*" >>"$README_BUILD_LOG.other"\nexit 0\n' "$tool" >"$scratch/stubs/$tool"
done
chmod +x "$scratch/stubs/"*

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Commands of the README, one a line: "<section> <builder or -> <command>".
# awk splits the text on backticks, so a span may run over a line break.
commands="$scratch/commands.txt"
awk '
  function command_of(text,    n, w, i) {
    n = split(text, w, /[ \t\n]+/)
    for (i = 1; i <= n; ++i) {
      if (w[i] == "" || w[i] == "$") continue
      if (w[i] ~ /^[A-Za-z_][A-Za-z0-9_]*=/) continue
      return w[i]
    }
    return ""
  }
  function emit(text, row,    c) {
    c = command_of(text)
    if (c != "") print section "\t" (row == "" ? "-" : row) "\t" c
  }
  BEGIN { RS = "\n"; section = "(top)" }
  {
    line = $0
    if (fence) {
      if (line ~ /^[ \t]*```/) { fence = 0; next }
      emit(line, "")
      next
    }
    if (line ~ /^[ \t]*```/) { fence = 1; next }
    if (!open && line ~ /^#+ /) { section = line; sub(/^#+ /, "", section) }
    # The first span of a table row is the command the row is about.
    if (!open) row = (line ~ /^\| *`/) ? "" : "-"
    n = split(line, parts, "`")
    for (i = 1; i <= n; ++i) {
      if (i > 1) {
        open = !open
        if (!open) {
          if (row == "") { row = command_of(span); emit(span, row) }
          else emit(span, row == "-" ? "" : row)
          span = ""
        }
      }
      if (open) span = span (i > 1 ? "" : " ") parts[i]
    }
    if (open) span = span "\n"
  }
' "$readme" | awk -F'\t' '!seen[$0]++ && $3 ~ /\// && $3 !~ /\/$/ && $3 !~ /^(\/|~|\$|\.\.)/ && $3 !~ /[<>*]/' >"$commands"

# The table's scripts, and the sections that have the user run them.
mapfile -t table_scripts < <(awk -F'\t' '$2 != "-" && $2 == $3 { print $3 }' "$commands" | sort -u)
[ ${#table_scripts[@]} -gt 0 ] || fail "the README's command table names no script"

# The files whose build uses a file, from the build graph (asked once each).
declare -A dependants
load_dependants() {
  local key="$1|$2"
  if [ -z "${dependants[$key]+set}" ]; then
    dependants[$key]="$("$ninja" -C "$1" -t query "$2" 2>/dev/null |
      awk '/^  outputs:/ { on = 1; next } /^  [a-z]/ { on = 0 } on { print $1 }')"
  fi
}

# Whether building `target` in `dir` makes `file`: the target is among the
# file's dependants, found upwards through the build graph.
makes() {
  local dir="$1" target="$2" file="$3" node output
  local -A seen=(["$file"]=1)
  local queue=("$file")
  while [ ${#queue[@]} -gt 0 ]; do
    node="${queue[0]}"
    queue=("${queue[@]:1}")
    [ "$node" = "$target" ] && return 0
    load_dependants "$dir" "$node"
    while read -r output; do
      if [ -n "$output" ] && [ -z "${seen[$output]:-}" ]; then
        seen[$output]=1
        queue+=("$output")
      fi
    done <<<"${dependants[$dir|$node]}"
  done
  return 1
}

# What each script builds: its recorded builds, "<folder> <target>..." a line.
declare -A built
for script in "${table_scripts[@]}"; do
  if [ ! -x "$source_dir/$script" ]; then
    fail "$script, in the README's command table, is not an executable file of the repository"
    continue
  fi
  log="$scratch/$(echo "$script" | tr / _).log"
  : >"$log"
  (
    cd "$scratch"
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u BUILD_TYPE \
      PATH="$scratch/stubs:$PATH" BUILD_DIR="$scratch/build" README_BUILD_LOG="$log" \
      "$source_dir/$script" >"$log.out" 2>&1 || true
  )
  [ -s "$log" ] || { fail "$script builds nothing"; sed 's/^/  /' "$log.out" >&2; }
  built[$script]="$log"
done

# Whether a script's builds make a program `build/...` of the README.
script_makes() {
  local script="$1" program="$2" dir targets target
  while read -r dir targets; do
    for target in $targets; do
      makes "$dir" "$target" "$program" && return 0
    done
  done <"${built[$script]}"
  return 1
}

# The builder of each section: a table script the section has the user run.
declare -A section_builder
while IFS=$'\t' read -r section row command; do
  for script in "${table_scripts[@]}"; do
    if [ "$command" = "$script" ] && [ "$row" = "-" ] && [ -z "${section_builder[$section]:-}" ]; then
      section_builder[$section]="$script"
    fi
  done
done <"$commands"

checked=0
while IFS=$'\t' read -r section row command; do
  case "$command" in
    build/*)
      builder="$full_build"
      [ "$row" != "-" ] && builder="$row"
      [ "$row" = "-" ] && [ -n "${section_builder[$section]:-}" ] && builder="${section_builder[$section]}"
      if [ -z "${built[$builder]:-}" ]; then
        fail "\`$command\` (section \"$section\") relies on $builder, which the README's table does not name"
      elif ! script_makes "$builder" "${command#build/}"; then
        fail "\`$command\` (section \"$section\") is not built by $builder"
      fi
      checked=$((checked + 1))
      ;;
    build-*)
      # Other build folders are made by the developer scripts that name them
      # (the fuzzing build needs clang): those scripts are checked below.
      ;;
    *)
      [ -e "$source_dir/$command" ] || { fail "\`$command\` (section \"$section\") does not exist"; continue; }
      case "$command" in
        scripts/* | .ci/* | *.sh | *.py)
          [ -x "$source_dir/$command" ] || fail "\`$command\` (section \"$section\") is not executable" ;;
      esac
      checked=$((checked + 1))
      ;;
  esac
done <"$commands"

[ "$checked" -gt 0 ] || fail "no command found in the README"
echo "$checked commands of the README checked"
[ "$failures" -eq 0 ]
