# The glossary of doc/design.md names the code: every name it puts in backticks that reads as an
# identifier (`TForm1`, `CycleTick`, `SoakRun::tick`) is a word of the product's sources, so the
# guide cannot keep a name the code has dropped.
# Usage: design_names_test.sh SOURCE_DIR
source "$(dirname "$0")/support/script_checks.sh"
root=$1
guide=$root/doc/design.md

glossary=$(sed -n '/^## Glossary$/,$p' "$guide")
[ -n "$glossary" ] || fail "doc/design.md has no Glossary section"

mapfile -t names < <(grep -oE '`[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)?`' <<<"$glossary" |
    tr -d '`' | sort -u)
[ ${#names[@]} -ge 20 ] || fail "the glossary names only ${#names[@]} identifiers"

# The product's folders, as layers.txt lists their sources (a folder or files in one).
mapfile -t folders < <(awk '!/^#/ && NF >= 4 { for (i = 4; i <= NF; ++i) { sub(/\/.*/, "", $i); print $i } }' \
    "$root/layers.txt" | sort -u)
[ ${#folders[@]} -gt 0 ] || fail "layers.txt lists no folders"

missing=()
for name in "${names[@]}"; do
    # A qualified name is its class and its member, each a word of the sources.
    for part in ${name//::/ }; do
        grep -rqw --include='*.h' --include='*.cpp' -e "$part" "${folders[@]/#/$root/}" ||
            missing+=("$name")
    done
done
expect "glossary names missing from the sources" "" "$(printf '%s\n' "${missing[@]}" | sed '/^$/d' | sort -u)"
echo "${#names[@]} glossary names found in ${#folders[@]} folders"
exit "$failed"
