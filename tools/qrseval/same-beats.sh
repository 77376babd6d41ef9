#!/bin/sh
# Checks that two builds of qrseval give byte-identical beat files on the
# MIT-BIH records: the beats with their classes (RECORD.beats.txt) and the
# detector's packed beat list with every measurement (RECORD.beats). Used to
# show that work meant to change nothing (speed work) changed nothing.
#
# usage: tools/qrseval/same-beats.sh BASE_QRSEVAL NEW_QRSEVAL [DATA_DIR]
#   DATA_DIR holds the records (default ../shared/data/mitdb beside the
#   project). Three records run at a time. Exit status 0 when every file is
#   identical, 1 when one differs, 2 on a usage or run error.
set -eu

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 BASE_QRSEVAL NEW_QRSEVAL [DATA_DIR]" >&2
    exit 2
fi
base=$1
new=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
data=${3:-$here/../shared/data/mitdb}
records="101 106 108 109 112 114 115 116 118 119 122 124 201 203 205 207 208 209 215 220 223 230"

for program in "$base" "$new"; do
    if [ ! -x "$program" ]; then
        echo "$0: $program is not an executable" >&2
        exit 2
    fi
done
for r in $records; do
    if [ ! -f "$data/$r.hea" ]; then
        echo "$0: record $data/$r not found" >&2
        exit 2
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/base" "$work/new"

# One record per run, three runs at a time.
run() {
    printf '%s\n' $records | xargs -P 3 -I RECORD "$1" --classify --write "$2" "$data/RECORD" > /dev/null || {
        echo "$0: $1 failed" >&2
        exit 2
    }
}
run "$base" "$work/base"
run "$new" "$work/new"

status=0
for r in $records; do
    for f in "$r.beats.txt" "$r.beats"; do
        if ! cmp -s "$work/base/$f" "$work/new/$f"; then
            echo "differs: $f"
            status=1
        fi
    done
done
[ $status -eq 0 ] && echo "identical: the beat files of $(echo $records | wc -w) records"
exit $status
