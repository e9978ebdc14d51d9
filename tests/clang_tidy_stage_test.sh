#!/usr/bin/env bash
# tools/clang-tidy-stage on a small tree of its own (a layers.txt with one folder, a source and
# the header it includes, a test's source, and their compile commands), with the real
# clang-tidy and the project's .clang-tidy: it checks the product's files and not the tests',
# fails on a finding and names it, checks a file again only when what it is made of changed
# (its header included), counts the findings in a pending file without failing, and fails on a
# check that .clang-tidy leaves out without saying why.
#   tests/clang_tidy_stage_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
source "$(dirname "$0")/support/script_checks.sh"

tree=$scratch/tree
mkdir -p "$tree/tools" "$tree/base" "$tree/tests" "$tree/build"
cp "$source_dir/tools/clang-tidy-stage" "$tree/tools/"
cp "$source_dir/.clang-tidy" "$tree/"
printf '# layer library kind sources\n0 vemra_base plain base/\n' >"$tree/layers.txt"
printf '# file why\n' >"$tree/tools/clang-tidy-pending"
cat >"$tree/base/sum.h" <<'EOF'
#pragma once

int sum(int a, int b);
EOF
cat >"$tree/base/sum.cpp" <<'EOF'
#include "base/sum.h"

int sum(int a, int b) {
    return a + b;
}
EOF
# A finding a test may have: the stage does not look at tests/.
cat >"$tree/tests/sum_test.cpp" <<'EOF'
#include "base/sum.h"

int* unset = 0;
EOF
for file in base/sum.cpp tests/sum_test.cpp; do
    printf '{"directory": "%s", "file": "%s", "command": "c++ -I%s -std=c++20 -c %s -o %s.o"}\n' \
        "$tree/build" "$tree/$file" "$tree" "$tree/$file" "$(basename "$file")"
done | sed '1s/^/[/; $!s/$/,/; $s/$/]/' >"$tree/build/compile_commands.json"

stage() { # runs the stage; sets `out` and `rc`
    out=$("$tree/tools/clang-tidy-stage" -j 2 "$tree/build" 2>&1)
    rc=$?
}
figures() { # the stage's line of figures, without its time
    sed -nE 's/^(clang-tidy: [0-9]+ files, .*), [0-9]+ s$/\1/p' <<<"$out"
}

stage
expect "a clean source passes" 0 "$rc"
expect "only the product's source is checked" \
    "clang-tidy: 1 files, 1 checked (0 unchanged since they passed), 0 with findings" "$(figures)"

stage
expect "an unchanged source is not checked again" \
    "clang-tidy: 1 files, 0 checked (1 unchanged since they passed), 0 with findings" "$(figures)"

# A finding in the header: the source that includes it is checked again, and fails.
cat >>"$tree/base/sum.h" <<'EOF'
inline int* nothing() {
    return 0;
}
EOF
stage
expect "a finding fails the stage" 1 "$rc"
grep -qE "^$tree/base/sum\.h:[0-9]+:[0-9]+: error: .*\[modernize-use-nullptr" <<<"$out" ||
    fail "the finding is named with its file and its check: $out"
expect "a changed header's source is checked again" \
    "clang-tidy: 1 files, 1 checked (0 unchanged since they passed), 1 with findings" "$(figures)"

# The header listed as pending: counted, not failed, and kept in the cache.
printf 'base/sum.h  to be mended later\n' >>"$tree/tools/clang-tidy-pending"
stage
expect "a pending file's finding does not fail the stage" 0 "$rc"
grep -q "modernize-use-nullptr" <<<"$out" && fail "a pending file's finding is not shown: $out"
grep -qx "clang-tidy: 1 findings left for later (tools/clang-tidy-pending): base/sum.h 1" <<<"$out" ||
    fail "a pending file's findings are counted: $out"
stage
expect "a source with pending findings only is not checked again" \
    "clang-tidy: 1 files, 0 checked (1 unchanged since they passed), 0 with findings" "$(figures)"

# A change of the checks is a change of every file.
echo "# another line" >>"$tree/.clang-tidy"
stage
expect "a changed configuration checks again" \
    "clang-tidy: 1 files, 1 checked (0 unchanged since they passed), 0 with findings" "$(figures)"

# A check left out without its line of why.
sed -i '/^#   -misc-no-recursion /d' "$tree/.clang-tidy"
stage
expect "a check left out without why fails the stage" 1 "$rc"
expect "the check is named" \
    ".clang-tidy: -misc-no-recursion is left out without a line of why (#   -misc-no-recursion  why)" \
    "$out"

exit "$failed"
