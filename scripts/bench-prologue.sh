# Sourced first by every benchmark script, once it has set its options'
# defaults:
#
#   source "$(dirname "$0")/bench-prologue.sh" --OPTION=VAR[:WHAT]... -- "$@"
#
# Each --OPTION given sets VAR: to the value that follows it where WHAT
# names that value (as the usage line shows it), to 1 where there is none.
# Anything else prints the usage line and exits with status 2. Then strict
# mode is on, the working folder is the checkout's root, $root, and median
# is defined.
set -euo pipefail
bench_specs=()
while [ "$1" != -- ]; do
    bench_specs+=("$1")
    shift
done
shift
bench_usage="usage: scripts/$(basename "$0")"
for bench_spec in "${bench_specs[@]}"; do
    case $bench_spec in
    *:*) bench_usage+=" [${bench_spec%%=*} ${bench_spec#*:}]" ;;
    *) bench_usage+=" [${bench_spec%%=*}]" ;;
    esac
done
while [ $# -gt 0 ]; do
    bench_target=""
    for bench_spec in "${bench_specs[@]}"; do
        [ "${bench_spec%%=*}" = "$1" ] && bench_target=${bench_spec#*=}
    done
    case $bench_target in
    "") echo "$bench_usage" >&2; exit 2 ;;
    *:*)
        [ $# -ge 2 ] || { echo "$bench_usage" >&2; exit 2; }
        printf -v "${bench_target%%:*}" %s "$2"
        shift
        ;;
    *) printf -v "$bench_target" %s 1 ;;
    esac
    shift
done
cd "$(dirname "$0")/.."
root=$(pwd)

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
