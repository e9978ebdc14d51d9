# What the tests' shell scripts share, sourced by each: a scratch folder removed at the end, and
# the checks, which note a failure and go on (the script ends with exit "$failed").
#   fail WHAT                       a check failed
#   expect WHAT EXPECTED ACTUAL     they must be equal; the difference is shown
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}
expect() {
    if [ "$2" != "$3" ]; then
        fail "$1"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /'
    fi
}
