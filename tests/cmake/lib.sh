# Shared by the install tests: failures are counted and reported, and the run's exit status
# says whether any check failed.
#   . lib.sh; check "what" command...; expect_eq "what" expected actual; finish
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Runs the command; a non-zero status is a failure named by the first argument.
check() {
    local what=$1
    shift
    local out
    if ! out=$("$@" 2>&1); then
        fail "$what: $* said:"$'\n'"$out"
    fi
}

expect_eq() {
    if [ "$2" != "$3" ]; then
        fail "$1: expected '$2', got '$3'"
    fi
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}
