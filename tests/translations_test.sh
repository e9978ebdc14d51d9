#!/usr/bin/env bash
# The window's English catalog against the sources, by Qt's own tools:
# - lupdate, run on a copy of the committed catalog as the build's vemra_app_lupdate target runs
#   it, changes nothing: every text marked for translation is in it, and nothing that is gone;
# - no entry is unfinished, and every one has its English;
# - lrelease makes every entry into the catalog the program is built with.
#   translations_test.sh LUPDATE LRELEASE CATALOG SOURCE_DIR SOURCES...
set -euo pipefail
lupdate=$1 lrelease=$2 catalog=$3 source_dir=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

cp "$catalog" "$work/catalog.ts"
"$lupdate" -I "$source_dir" -locations none -no-obsolete "$@" -ts "$work/catalog.ts" \
    >"$work/lupdate.log" 2>&1 || { cat "$work/lupdate.log"; exit 1; }
if grep -qi 'warning\|error' "$work/lupdate.log"; then
    echo "lupdate complained:"
    cat "$work/lupdate.log"
    status=1
fi
if ! diff -u "$catalog" "$work/catalog.ts"; then
    echo "The catalog is not as lupdate makes it from the sources:" \
        "cmake --build BUILD --target vemra_app_lupdate, then translate what it added"
    status=1
fi

messages=$(grep -c '<message>' "$catalog")
finished=$(grep -cE '<translation>[^<]+</translation>' "$catalog")
if grep -n 'type="unfinished"\|type="vanished"\|type="obsolete"' "$catalog"; then
    echo "Entries above are not finished."
    status=1
fi
if [ "$messages" -eq 0 ] || [ "$finished" -ne "$messages" ]; then
    echo "$finished of $messages entries have their English."
    status=1
fi

"$lrelease" "$catalog" -qm "$work/catalog.qm" >"$work/lrelease.log" 2>&1 ||
    { cat "$work/lrelease.log"; exit 1; }
if ! grep -q "Generated $messages translation(s) ($messages finished and 0 unfinished)" \
    "$work/lrelease.log"; then
    echo "lrelease did not make all $messages entries:"
    cat "$work/lrelease.log"
    status=1
fi
[ "$status" -eq 0 ] && echo "$messages entries, all finished, as lupdate makes them"
exit $status
