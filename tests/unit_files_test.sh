#!/usr/bin/env bash
# vemra-soak's systemd files, checked by systemd's own tools offline, in a scratch root (nothing
# of the machine is read or changed, nothing is started):
# - systemd-analyze security: a local bay's exposure is at most 0.8 (--threshold counts tenths),
#   and a bay with the network drop-in, and the shelf (which has the network), at most 1.5; a
#   threshold below each fails, so the check bites;
# - systemd-sysusers and systemd-tmpfiles make the user and the folders as the unit needs them;
# - the units' command lines and the example options file are options vemra-soak takes, and the
#   example shelf a shelf it takes.
#   tests/unit_files_test.sh SOURCE_DIR VEMRA_SOAK
set -uo pipefail
source_dir=$(cd "$1" && pwd)
soak=$2
systemd_dir=$source_dir/tools/systemd
source "$(dirname "$0")/support/script_checks.sh"

root=$scratch/root
units=$root/etc/systemd/system
mkdir -p "$units/vemra-soak@bay7.service.d"
cp "$systemd_dir/vemra-soak@.service" "$systemd_dir/vemra-shelf@.service" "$units/"
cp "$systemd_dir/network.conf" "$units/vemra-soak@bay7.service.d/network.conf"

# exposure UNIT THRESHOLD: the overall exposure line; the exit code is systemd-analyze's.
exposure() {
    systemd-analyze security --offline=yes --root="$root" --threshold="$2" "$1" 2>&1 |
        grep -E 'Overall exposure level'
    return "${PIPESTATUS[0]}"
}
for check in "vemra-soak@bay1.service 8 pass" "vemra-soak@bay1.service 4 fail" \
    "vemra-soak@bay7.service 15 pass" "vemra-soak@bay7.service 12 fail" \
    "vemra-shelf@shelf1.service 15 pass" "vemra-shelf@shelf1.service 10 fail"; do
    read -r unit threshold expected <<<"$check"
    line=$(exposure "$unit" "$threshold")
    rc=$?
    echo "$unit, --threshold=$threshold: ${line:-no exposure line} (exit $rc)"
    [ -n "$line" ] || fail "$unit: no exposure figure"
    if [ "$expected" = pass ] && [ "$rc" -ne 0 ]; then fail "$unit above $threshold tenths"; fi
    if [ "$expected" = fail ] && [ "$rc" -eq 0 ]; then fail "$unit: --threshold=$threshold passed"; fi
done
# The network drop-in opens what a network bay needs, and only for its instance.
# (Read whole first: grep -q ends early, and under pipefail the writer's SIGPIPE would fail.)
bay7=$(systemd-analyze security --offline=yes --root="$root" vemra-soak@bay7.service 2>&1)
grep -q "Service has access to the host's network" <<<"$bay7" ||
    fail "the drop-in does not give bay7 the network"
bay1=$(systemd-analyze security --offline=yes --root="$root" vemra-soak@bay1.service 2>&1)
grep -q "Service has no access to the host's network" <<<"$bay1" || fail "bay1 has the network too"

# The user, then the folders, as systemd makes them at boot. The ACL names the user, whom the
# machine's own user database does not know: it is given by its number here.
mkdir -p "$root/etc"
printf 'root:x:0:0::/root:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\nadm:x:4:\n' >"$root/etc/group"
systemd-sysusers --root="$root" "$systemd_dir/vemra-soak.sysusers" >/dev/null 2>&1 ||
    fail "systemd-sysusers refused vemra-soak.sysusers"
uid=$(awk -F: '$1 == "vemra-soak" { print $3 }' "$root/etc/passwd")
[ -n "$uid" ] || fail "no user vemra-soak"
sed "s/u:vemra-soak:/u:$uid:/" "$systemd_dir/vemra-soak.tmpfiles" >"$scratch/tmpfiles.conf"
if ! said=$(systemd-tmpfiles --root="$root" --create "$scratch/tmpfiles.conf" 2>&1) ||
    [ -n "$said" ]; then
    fail "systemd-tmpfiles: $said"
fi
logs=$(stat -c '%a %u %G' "$root/var/log/vemra" 2>/dev/null)
[ "$logs" = "2750 $uid adm" ] || fail "/var/log/vemra is '$logs', not '2750 $uid adm'"
[ -d "$root/var/lib/prometheus/node-exporter" ] || fail "no textfile folder"

# What the unit and the example give vemra-soak are options it takes (--version ends after the
# options are read, opening nothing).
exec_start=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$systemd_dir/vemra-soak@.service" |
    sed -e 's/^ExecStart=vemra-soak//' -e 's/\\$//' -e 's/%i/bay1/g' | tr -d '\n')
read -r -a words <<<"$exec_start"
for i in "${!words[@]}"; do
    [ "${words[$i]}" = --options-file ] && words[i+1]=$systemd_dir/example.conf
done
if ! out=$("$soak" "${words[@]}" --version 2>&1); then
    fail "vemra-soak refuses the unit's options: $out"
fi
for word in --name --options-file --default-log --junit --metrics; do
    [[ " ${words[*]} " == *" $word "* ]] || fail "the unit does not give $word"
done

# The shelf's unit: its command line with its folders in the scratch root, on the example shelf
# whose logs are put there too. No bay's port is there, so each ends at once with 1 (not 2: the
# options are taken), and the shelf with it.
shelf_root=$scratch/shelf
mkdir -p "$shelf_root/etc/vemra/shelf" "$shelf_root/var/log/vemra" \
    "$shelf_root/var/lib/vemra-soak" "$shelf_root/var/lib/prometheus/node-exporter"
sed -e "s#/var/log/#$shelf_root/var/log/#g" -e 's#--wait-port 2m##' -e "s#/dev/serial/#$shelf_root/dev/serial/#" \
    "$systemd_dir/shelf-example.conf" >"$shelf_root/etc/vemra/shelf/shelf1.conf"
shelf_start=$(sed -n '/^ExecStart=/,/[^\\]$/p' "$systemd_dir/vemra-shelf@.service" |
    sed -e 's/^ExecStart=vemra-soak//' -e 's/\\$//' -e 's/%i/shelf1/g' \
        -e "s# /# $shelf_root/#g" | tr -d '\n')
read -r -a shelf_words <<<"$shelf_start"
for word in --shelf --junit --metrics; do
    [[ " ${shelf_words[*]} " == *" $word "* ]] || fail "the shelf's unit does not give $word"
done
# Its network bays refused at once: a port of the loopback that nothing listens on.
sed -i 's#rfc2217://portserver1:400#rfc2217://127.0.0.1:9#' "$shelf_root/etc/vemra/shelf/shelf1.conf"
timeout 60 "$soak" "${shelf_words[@]}" >/dev/null 2>"$scratch/shelf.err"
rc=$?
[ "$rc" -eq 1 ] || fail "the example shelf ends with $rc, not 1: $(tail -n 3 "$scratch/shelf.err")"
grep -q "shelf $shelf_root/etc/vemra/shelf/shelf1.conf: 0 of 3 bays passed; failed: A01 (1), A02 (1), B01 (1)" \
    "$scratch/shelf.err" || fail "the shelf's last line: $(tail -n 1 "$scratch/shelf.err")"
[ -s "$shelf_root/var/lib/prometheus/node-exporter/vemra-shelf-shelf1.prom" ] ||
    fail "the shelf's metrics are not where the unit says"

[ "$failed" -eq 0 ] && echo "unit files: every check as expected"
exit "$failed"
