#!/usr/bin/env bash
# ensure_packages (tools/packages.sh, which ./run and ./test use) waits while another package
# manager holds apt's locks, says so in one line, and goes on. apt-get, dpkg-query, sudo and
# sleep are stand-ins on PATH here, so the machine's own apt is never touched: apt-get fails
# with apt 2.6's own lock messages as often as a case asks, then does as asked.
#   tests/packages_lock_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
source "$(dirname "$0")/support/script_checks.sh"

stubs=$scratch/bin
mkdir "$stubs"
# apt-get: each call is a line in $STATE/calls. A command fails with the lock message in
# $STATE/<command>.lock as many times as $STATE/<command>.locks says (or always: "forever"),
# or with the message in $STATE/<command>.fails; an install marks its packages installed.
cat >"$stubs/apt-get" <<'EOF'
#!/bin/bash
command=$1
for word in "$@"; do [ "$word" = install ] && command=install; done
echo "$command" >>"$STATE/calls"
locks=$(cat "$STATE/$command.locks" 2>/dev/null || echo 0)
if [ "$locks" = forever ] || [ "$locks" -gt 0 ]; then
    [ "$locks" = forever ] || echo $((locks - 1)) >"$STATE/$command.locks"
    cat "$STATE/$command.lock"
    exit 100
fi
if [ -e "$STATE/$command.fails" ]; then
    cat "$STATE/$command.fails"
    exit 100
fi
if [ "$command" = install ]; then
    [ -e "$VEMRA_POLICY_RC_D" ] && echo "policy-rc.d: $("$VEMRA_POLICY_RC_D"; echo $?)" >>"$STATE/calls"
    for word in "$@"; do
        case $word in -* | install) ;; *) touch "$STATE/installed.$word" ;; esac
    done
fi
EOF
cat >"$stubs/dpkg-query" <<'EOF'
#!/bin/bash
package=${*: -1}
if [ -e "$STATE/installed.$package" ]; then
    printf 'install ok installed'
else
    echo "dpkg-query: no packages found matching $package" >&2
    exit 1
fi
EOF
printf '#!/bin/sh\nexec "$@"\n' >"$stubs/sudo"
printf '#!/bin/sh\necho "systemctl $*" >>"$STATE/calls"\n' >"$stubs/systemctl"
printf '#!/bin/sh\necho "$1" >>"$STATE/sleeps"\n' >"$stubs/sleep"
chmod +x "$stubs"/*

lists_lock='E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)
E: Unable to lock directory /var/lib/apt/lists/'
frontend_lock='E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4343 (unattended-upgr)
E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?'
archives_lock='E: Could not get lock /var/cache/apt/archives/lock. It is held by process 4444 (apt)
E: Unable to lock directory /var/cache/apt/archives/'

# new_case NAME: a fresh $STATE, for the case to write its files into. run_ensure: then
# ensure_packages installs pkg-a and pkg-b; it sets rc, out, err, calls and sleeps.
new_case() {
    STATE=$scratch/$1
    mkdir "$STATE"
    export STATE
    # Never the machine's own: the stand-in apt-get looks for it here.
    export VEMRA_POLICY_RC_D=$STATE/policy-rc.d
}
run_ensure() {
    (
        export PATH=$stubs:$PATH
        source "$source_dir/tools/packages.sh"
        VEMRA_RUN_PACKAGES=(pkg-a pkg-b)
        VEMRA_SERVICE_PACKAGES=(${SERVICE_PACKAGES:-})
        VEMRA_MASKED_UNITS=(pkg-b.service)
        ensure_packages run
    ) >"$STATE/out" 2>"$STATE/err"
    rc=$?
    out=$(cat "$STATE/out")
    err=$(cat "$STATE/err")
    calls=$(cat "$STATE/calls" 2>/dev/null)
    sleeps=$(cat "$STATE/sleeps" 2>/dev/null | wc -l)
}
waiting_for() {
    echo "Waiting for another package manager to finish (it holds $1; up to 30 minutes)..."
}

# The package lists' lock, held through two tries of apt-get update.
new_case lists
echo 2 >"$STATE/update.locks"
echo "$lists_lock" >"$STATE/update.lock"
run_ensure
expect "lists: exit code" 0 "$rc"
expect "lists: what it says" "Installing: pkg-a pkg-b"$'\n'"$(waiting_for /var/lib/apt/lists/lock)" "$out"
expect "lists: no errors" "" "$err"
expect "lists: tries" $'update\nupdate\nupdate\ninstall' "$calls"
expect "lists: waits" 2 "$sleeps"
[ -e "$STATE/installed.pkg-a" ] && [ -e "$STATE/installed.pkg-b" ] || fail "lists: not installed"

# dpkg's frontend lock, then the archives' lock, both at apt-get install: one line.
new_case install
echo 1 >"$STATE/install.locks"
echo "$frontend_lock" >"$STATE/install.lock"
run_ensure
expect "frontend: exit code" 0 "$rc"
expect "frontend: what it says" "Installing: pkg-a pkg-b"$'\n'"$(waiting_for /var/lib/dpkg/lock-frontend)" "$out"
expect "frontend: tries" $'update\ninstall\ninstall' "$calls"
new_case both
echo 1 >"$STATE/update.locks"
echo "$lists_lock" >"$STATE/update.lock"
echo 3 >"$STATE/install.locks"
echo "$archives_lock" >"$STATE/install.lock"
run_ensure
expect "both: exit code" 0 "$rc"
expect "both: one line" "Installing: pkg-a pkg-b"$'\n'"$(waiting_for /var/lib/apt/lists/lock)" "$out"
expect "both: waits" 4 "$sleeps"

# Any other failure ends it at once, with apt-get's own words.
new_case other
echo "E: Unable to locate package pkg-b" >"$STATE/install.fails"
run_ensure
expect "other: exit code" 1 "$rc"
expect "other: what it says" "Installing: pkg-a pkg-b" "$out"
expect "other: apt's words" "E: Unable to locate package pkg-b" "$err"
expect "other: no wait" 0 "$sleeps"

# A lock that is never let go: it gives up after VEMRA_APT_LOCK_WAIT, with apt's words.
new_case forever
echo forever >"$STATE/update.locks"
echo "$lists_lock" >"$STATE/update.lock"
VEMRA_APT_LOCK_WAIT=15 run_ensure
expect "forever: exit code" 1 "$rc"
expect "forever: tries" $'update\nupdate\nupdate\nupdate' "$calls"
expect "forever: apt's words" "$lists_lock"$'\n'"Gave up waiting for the lock after 15 seconds." "$err"

# Nothing missing: apt-get is not run at all.
new_case nothing
touch "$STATE/installed.pkg-a" "$STATE/installed.pkg-b"
run_ensure
expect "nothing: exit code" 0 "$rc"
expect "nothing: silent" "" "$out$err$calls"

# A package that starts a service: its unit is masked before apt-get runs, and while it
# installs a policy-rc.d refuses every start (101); the policy goes with the install.
new_case services
SERVICE_PACKAGES=pkg-b run_ensure
expect "services: exit code" 0 "$rc"
mask="systemctl --root=/ mask --quiet pkg-b.service"
[ -d /run/systemd/system ] && mask="systemctl mask --quiet pkg-b.service" # a running systemd
expect "services: masked, then installed with no start" \
    "$(printf '%s\n' "$mask" update install "policy-rc.d: 101")" "$calls"
[ ! -e "$VEMRA_POLICY_RC_D" ] || fail "services: policy-rc.d left behind"
# Without one: no mask, no policy.
new_case no-services
run_ensure
expect "no services: nothing masked" $'update\ninstall' "$calls"

[ "$failed" -eq 0 ] && echo "ensure_packages: every case as expected"
exit "$failed"
