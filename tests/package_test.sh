#!/usr/bin/env bash
# The Debian package as Debian's tools and a Debian system take it:
# - lintian (pedantic, informational and experimental tags shown): no error and no warning;
# - hardening-check on the packaged programs (control-flow protection left out: Debian 12's own
#   start-up objects lack its note, so even /usr/bin/ls fails that check);
# - appstreamcli validate on the AppStream entry; the changelog's newest version is the package's;
# - the maintainer scripts, in a Debian root the test makes (mmdebstrap, from the machine's own
#   Debian sources; cached under build/package/), never on the machine itself: a fresh install
#   with systemd running (a stand-in systemctl that writes down what it is asked), a reinstall,
#   remove and purge; then, without systemd (as PID 1 is here), an upgrade from the previous
#   release's package, built from its commit, and a purge.
# A root needs root (chroot, mounts); where none can be made the root's checks are skipped, and
# the script says so.
#   tests/package_test.sh SOURCE_DIR PACKAGE.deb
set -uo pipefail
source_dir=$(cd "$1" && pwd)
package=$(realpath "$2")
source "$source_dir/tests/support/script_checks.sh"
cache=$source_dir/build/package
mkdir -p "$cache"
# The previous release, whose package an upgrade starts from: the tree of its version's commit.
previous_version=1.1.0
previous_commit=a5c5844

skipped() { echo "SKIPPED: $*"; }
name=$(dpkg-deb -f "$package" Package)
version=$(dpkg-deb -f "$package" Version)
contents=$scratch/contents
dpkg-deb -x "$package" "$contents"

# lintian, as Debian's archive checks a package (its note about running as root dropped).
lintian_started=$SECONDS
tags=$(lintian -I --pedantic --display-experimental --tag-display-limit 0 --fail-on none \
    "$package" 2>&1)
rc=$?
tags=$(grep -v '^running with root privileges is not recommended!$' <<<"$tags")
echo "lintian ($((SECONDS - lintian_started)) s): $(grep -c '^[A-Z]: ' <<<"$tags") tags"
[ -n "$tags" ] && sed 's/^/  /' <<<"$tags"
[ "$rc" -eq 0 ] || fail "lintian did not run to its end (exit $rc)"
grep -qE '^[EW]: ' <<<"$tags" && fail "lintian: errors or warnings"

# The programs as Debian builds them.
programs=(Vemra vemra-soak vemra-repeater vemra-report)
hardening=$(cd "$contents/usr/bin" && hardening-check --nocfprotection "${programs[@]}" 2>&1)
rc=$?
if [ "$rc" -ne 0 ]; then
    fail "hardening-check"
    sed 's/^/  /' <<<"$hardening"
else
    echo "hardening-check --nocfprotection: ${programs[*]}: PIE, stack protector, fortified" \
        "functions, read-only relocations, immediate binding"
fi

metainfo=$(find "$contents/usr/share/metainfo" -name '*.metainfo.xml')
[ -n "$metainfo" ] || fail "no AppStream entry in share/metainfo"
for file in $metainfo; do
    said=$(appstreamcli validate --no-net "$file" 2>&1) || fail "appstreamcli validate: $said"
done
changelog=$(zcat "$contents/usr/share/doc/$name/changelog.gz" | dpkg-parsechangelog -l - -S Version)
expect "the changelog's newest version" "$version" "$changelog"

# --- The maintainer scripts, in a root of the test's own.
if [ "$(id -u)" -ne 0 ]; then
    skipped "the maintainer scripts: making and entering a Debian root needs root"
    exit "$failed"
fi
if ! command -v mmdebstrap >/dev/null; then
    skipped "the maintainer scripts: no mmdebstrap (package mmdebstrap) to make a root with"
    exit "$failed"
fi

# The root holds what the package depends on (each first alternative), and getfacl/setfacl.
include=$(dpkg-deb -f "$package" Depends | tr ',' '\n' |
    sed -e 's/|.*//' -e 's/(.*)//' -e 's/ //g' | sed '/^$/d' | sort -u | paste -sd, -)
include=$include,acl
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -s "$file" ] && grep -qE '^[^#]*(URIs:|deb) .*/debian' "$file" && sources+=("$file")
done
aptopts=()
for option in Acquire::Check-Valid-Until Acquire::Check-Date; do
    value=$(apt-config dump "$option" | sed -n "s/^$option \"\\(.*\\)\";$/\\1/p")
    [ -n "$value" ] && aptopts+=("--aptopt=$option \"$value\"")
done
key=$(printf '%s\n' "$codename" "$include" "${aptopts[@]}" | cat - "${sources[@]}" 2>/dev/null |
    sha256sum | cut -c1-16)
root_tar=$cache/root-$key.tar

# The previous release's package, built once from its commit's tree.
previous=$cache/previous/${name}_${previous_version}_$(dpkg-deb -f "$package" Architecture).deb
build_previous() {
    local tree=$cache/previous/tree
    rm -rf "$tree" && mkdir -p "$tree" &&
        git -C "$source_dir" archive "$previous_commit" | tar -x -C "$tree" &&
        (cd "$tree" && cmake --preset release && cmake --build --preset release -j "$(nproc)" &&
            cd build/release && cpack) >"$cache/previous/build.log" 2>&1 &&
        mv "$tree/build/release/$(basename "$previous")" "$previous" && rm -rf "$tree"
}
making_root=
if [ ! -s "$root_tar" ]; then
    if [ -z "$codename" ] || [ ${#sources[@]} -eq 0 ]; then
        skipped "the maintainer scripts: no Debian codename or sources on this machine to make a root from"
        exit "$failed"
    fi
    echo "Making a Debian $codename root (once; cached as $root_tar)..."
    rm -f "$cache"/root-*.tar
    (mmdebstrap --quiet --mode=root --format=tar --variant=minbase --include="$include" "${aptopts[@]}" \
        "$codename" "$root_tar.part" "${sources[@]}" >"$cache/root.log" 2>&1 &&
        mv "$root_tar.part" "$root_tar") &
    making_root=$!
fi
has_previous=yes
if [ ! -s "$previous" ]; then
    mkdir -p "$cache/previous"
    if ! git -C "$source_dir" rev-parse --verify --quiet "$previous_commit^{commit}" >/dev/null; then
        has_previous=no
        skipped "the upgrade: no commit $previous_commit (release $previous_version) in this copy"
    else
        echo "Building the package of release $previous_version (once; cached as $previous)..."
        build_previous || { fail "the package of $previous_version did not build:"; tail -n 20 "$cache/previous/build.log"; has_previous=no; }
    fi
fi
if [ -n "$making_root" ] && ! wait "$making_root"; then
    skipped "the maintainer scripts: mmdebstrap could not make a root:"
    tail -n 5 "$cache/root.log" | sed 's/^/  /'
    rm -f "$root_tar.part"
    exit "$failed"
fi

root=$cache/root
trap 'rm -rf "$root" "$scratch"' EXIT
# fresh_root: the cached root, unpacked afresh, the packages in its /tmp.
fresh_root() {
    rm -rf "$root" && mkdir -p "$root" && tar -xf "$root_tar" -C "$root" &&
        cp "$package" "$root/tmp/new.deb" &&
        { [ "$has_previous" = no ] || cp "$previous" "$root/tmp/previous.deb"; }
}
# in_root COMMAND...: COMMAND in the root, with its own /proc (systemd-tmpfiles needs one) in
# mounts of its own that go with it, and an environment of its own.
in_root() {
    unshare --mount --pid --fork --root="$root" --mount-proc \
        env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"
}
dpkg_in_root() { # dpkg's output only when it fails
    local said
    said=$(in_root dpkg "$@" </dev/null 2>&1) || { fail "dpkg $*:"; sed 's/^/    /' <<<"$said"; return 1; }
}
acl_of() { in_root getfacl --omit-header --absolute-names "$1" 2>&1; }
# Every path in the root but what dpkg and the user database keep of their own.
paths_of_root() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./var/lib/dpkg -o -path ./var/cache \
        -o -path ./var/log/dpkg.log -o -path ./var/log/alternatives.log \) -prune -o -print) |
        grep -vE '^\./etc/(passwd|group|shadow|gshadow)-?$' | sort
}
user_line() { grep '^vemra-soak:' "$root/etc/passwd"; }

# A fresh install with systemd running, a reinstall, remove and purge.
roots_started=$SECONDS
fresh_root || { fail "the root could not be unpacked"; exit "$failed"; }
textfiles=/var/lib/prometheus/node-exporter
# node_exporter's folder, as its package leaves it: another program's metrics and ACL entry in it
mkdir -p "$root$textfiles"
echo 'node_other 1' >"$root$textfiles/other.prom"
in_root setfacl -m u:nobody:rx "$textfiles"
acl_before=$(acl_of "$textfiles")
mkdir -p "$root/run/systemd/system" "$root/usr/local/sbin"
printf '#!/bin/sh\necho "$*" >>/tmp/systemctl.calls\n' >"$root/usr/local/sbin/systemctl"
chmod 755 "$root/usr/local/sbin/systemctl"
before=$(paths_of_root)

dpkg_in_root -i /tmp/new.deb
user=$(user_line)
[[ $user =~ ^vemra-soak:x:([0-9]+):([0-9]+):[^:]*:/var/lib/vemra-soak:/usr/sbin/nologin$ ]] ||
    fail "install: no system user vemra-soak: '$user'"
[ -n "$user" ] && [ "$(cut -d: -f3 <<<"$user")" -lt 1000 ] || fail "install: vemra-soak is no system user: '$user'"
expect "install: /var/log/vemra" "2750 vemra-soak adm" \
    "$(in_root stat -c '%a %U %G' /var/log/vemra 2>&1)"
acl=$(acl_of "$textfiles")
grep -qx 'user:vemra-soak:rwx' <<<"$acl" || fail "install: vemra-soak may not write in $textfiles: $acl"
grep -qx 'user:nobody:r-x' <<<"$acl" || fail "install: another's ACL entry went: $acl"
expect "install: what systemd was asked" "--system daemon-reload" "$(cat "$root/tmp/systemctl.calls" 2>&1)"
expect "install: nothing enabled" "" "$(find "$root/etc/systemd" -name '*vemra*' 2>&1)"
dpkg_in_root -i /tmp/new.deb
expect "reinstall: the user, once" "$user" "$(user_line)"
expect "reinstall: what systemd was asked" $'--system daemon-reload\n--system daemon-reload' \
    "$(cat "$root/tmp/systemctl.calls" 2>&1)"

# What the services leave: a bay's log, its JUnit report, its metrics, a killed run's part.
owner=$(cut -d: -f3,4 <<<"$user")
echo 'a log' >"$root/var/log/vemra/bay1.log"
mkdir -p "$root/var/lib/vemra-soak"
echo '<testsuites/>' >"$root/var/lib/vemra-soak/bay1.xml"
echo 'vemra_soak_sent 1' >"$root$textfiles/vemra-soak-bay1.prom"
echo 'vemra_soak_sent' >"$root$textfiles/.vemra-soak-bay1.prom.tmpA1b2C3"
chown -R "$owner" "$root/var/log/vemra/bay1.log" "$root/var/lib/vemra-soak" \
    "$root$textfiles"/*vemra-soak-bay1*

dpkg_in_root -r "$name"
[ -e "$root/usr/bin/Vemra" ] && fail "remove: the program is still there"
expect "remove: the log" "a log" "$(cat "$root/var/log/vemra/bay1.log" 2>&1)"
expect "remove: the state" "<testsuites/>" "$(cat "$root/var/lib/vemra-soak/bay1.xml" 2>&1)"
[ -e "$root/etc/logrotate.d/vemra-soak" ] || fail "remove: the logrotate rule (a conffile) went"
expect "remove: what systemd was asked" $'--system daemon-reload\n--system daemon-reload\n--system daemon-reload' \
    "$(cat "$root/tmp/systemctl.calls" 2>&1)"

dpkg_in_root -P "$name"
expect "purge: the user stays" "$user" "$(user_line)"
expect "purge: node_exporter's folder's ACL as it was" "$acl_before" "$(acl_of "$textfiles")"
expect "purge: the other program's metrics" "node_other 1" "$(cat "$root$textfiles/other.prom" 2>&1)"
rm -f "$root/tmp/systemctl.calls"
expect "purge: the root as before the install (paths added or left)" "" \
    "$(diff <(printf '%s\n' "$before") <(paths_of_root) | grep '^[<>]')"
expect "purge: dpkg knows the package no more" "" \
    "$(in_root dpkg-query -W -f='${Status}' "$name" 2>/dev/null)"

# An upgrade from the previous release, with no systemd running.
if [ "$has_previous" = yes ]; then
    fresh_root || { fail "the root could not be unpacked"; exit "$failed"; }
    mkdir -p "$root/usr/local/sbin"
    printf '#!/bin/sh\necho "$*" >>/tmp/systemctl.calls\n' >"$root/usr/local/sbin/systemctl"
    chmod 755 "$root/usr/local/sbin/systemctl"
    dpkg_in_root -i /tmp/previous.deb
    expect "$previous_version: it made no user (its fault, which the upgrade mends)" "" "$(user_line)"
    dpkg_in_root -i /tmp/new.deb
    expect "upgrade: the version" "$version" "$(in_root dpkg-query -W -f='${Version}' "$name")"
    [ -n "$(user_line)" ] || fail "upgrade: no user vemra-soak"
    expect "upgrade: /var/log/vemra" "2750 vemra-soak adm" \
        "$(in_root stat -c '%a %U %G' /var/log/vemra 2>&1)"
    expect "upgrade: systemd, not running, was not asked" "" "$(cat "$root/tmp/systemctl.calls" 2>/dev/null)"
    expect "upgrade: no conffile left aside" "" "$(find "$root/etc" -name '*.dpkg-*')"
    dpkg_in_root -P "$name"
    [ -e "$root/var/log/vemra" ] && fail "purge after the upgrade: /var/log/vemra is still there"
fi
done_in_root="install, reinstall, remove, purge"
[ "$has_previous" = yes ] && done_in_root+=", upgrade from $previous_version"
echo "maintainer scripts: $done_in_root in a $codename root ($((SECONDS - roots_started)) s)"

[ "$failed" -eq 0 ] && echo "package: every check as expected"
exit "$failed"
