# Debian packages the project needs, in one place. Sourced by ./run and ./test.
#   ensure_packages run   - what building and starting the program needs (the window's English
#                           catalog is built with CMake's qt_add_translations, qt6-tools-dev,
#                           and lrelease, qt6-l10n-tools; vemra-report reads compressed logs
#                           with zlib)
#   ensure_packages test  - that plus what the test suite needs (headless X, fuzzing, format,
#                           clang-tidy (its run-clang-tidy runs the checks in parallel), gcovr
#                           (the coverage preset's figures), the manual pages, the desktop
#                           entry's check, bash completion, the
#                           checkers of vemra-soak's JUnit, metrics and unit, a real port
#                           server, a browser that opens the reports (driven through its
#                           DevTools protocol from Python, its PDFs read back as text, the
#                           report's JSON checked against its schema), the package's checkers
#                           and a maker of Debian roots to install it in) and what the benchmarks
#                           built with it run beside the program (gtkterm, for the paced one)

VEMRA_RUN_PACKAGES=(
  cmake ninja-build g++ pkg-config dpkg-dev
  qt6-base-dev qt6-qpa-plugins libgl-dev zlib1g-dev
  qt6-tools-dev qt6-l10n-tools
  fonts-dejavu-core
)
VEMRA_TEST_PACKAGES=(
  "${VEMRA_RUN_PACKAGES[@]}"
  libgtest-dev
  clang libclang-rt-14-dev clang-format clang-tidy gcovr
  xvfb xauth xdotool xclip libx11-dev
  help2man man-db desktop-file-utils bash-completion tmux librsvg2-bin python3
  libxml2-utils prometheus prometheus-node-exporter systemd strace ser2net
  chromium python3-websocket poppler-utils python3-jsonschema
  lintian devscripts appstream mmdebstrap
  gtkterm
)

# Packages whose installation starts services, and those services: on a machine run by systemd
# (and through their init scripts elsewhere) node_exporter would listen on every interface and
# Prometheus would scrape it, and ser2net's shipped configuration serves /dev/ttyS0 (on many
# machines the console) on port 2000. The tests run instances of their own on loopback only, so
# these are masked before the packages come (they stay masked) and, while apt-get installs, a
# policy-rc.d refuses every start (exit 101).
VEMRA_SERVICE_PACKAGES=(prometheus prometheus-node-exporter ser2net)
VEMRA_MASKED_UNITS=(prometheus.service prometheus-node-exporter.service ser2net.service)
VEMRA_POLICY_RC_D=${VEMRA_POLICY_RC_D:-/usr/sbin/policy-rc.d}

# How long to wait for another package manager that holds apt's or dpkg's lock, in seconds.
VEMRA_APT_LOCK_WAIT=${VEMRA_APT_LOCK_WAIT:-1800}

# apt_get_waiting LOG SAID APT-GET-ARGUMENTS...: runs apt-get (through sudo when not root) with
# its output added to LOG. While another package manager holds a lock (on a fresh machine,
# unattended upgrades), it waits and tries again every 5 seconds, up to VEMRA_APT_LOCK_WAIT,
# with one line saying so (once for each file SAID, which it makes). apt-get's own
# DPkg::Lock::Timeout would not do: apt 2.6 waits with it for dpkg's locks only, and gives up
# at once on the package lists' lock of apt-get update and the archives' lock of apt-get install.
apt_get_waiting() {
  local log=$1 said=$2
  shift 2
  local attempt waited=0 lock
  attempt=$(mktemp)
  while :; do
    if "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@" >"$attempt" 2>&1; then
      cat "$attempt" >>"$log"
      rm -f "$attempt"
      return 0
    fi
    if ! grep -qE 'Could not get lock|Unable to acquire the dpkg frontend lock|Unable to lock' "$attempt" ||
       [ "$waited" -ge "$VEMRA_APT_LOCK_WAIT" ]; then
      cat "$attempt" >>"$log"
      rm -f "$attempt"
      [ "$waited" -gt 0 ] && echo "Gave up waiting for the lock after ${waited} seconds." >>"$log"
      return 1
    fi
    if [ ! -e "$said" ]; then
      lock=$(sed -nE 's/.*Could not get lock ([^ ]*[^ .]).*/\1/p; s/.*frontend lock \(([^)]*)\).*/\1/p' "$attempt" | head -n 1)
      echo "Waiting for another package manager to finish (it holds ${lock:-a lock of apt}; up to $(((VEMRA_APT_LOCK_WAIT + 59) / 60)) minutes)..."
      : >"$said"
    fi
    sleep 5
    waited=$((waited + 5))
  done
}

# Masks VEMRA_MASKED_UNITS, so that neither the packages' installation nor a later boot starts
# them (systemctl mask works before the units exist). Without a running systemd the mask is
# written offline, for the day the machine boots with it.
keep_services_from_starting() {
  command -v systemctl >/dev/null || return 0
  if [ -d /run/systemd/system ]; then
    "${sudo[@]}" systemctl mask --quiet "${VEMRA_MASKED_UNITS[@]}"
  else
    "${sudo[@]}" systemctl --root=/ mask --quiet "${VEMRA_MASKED_UNITS[@]}"
  fi || { echo "Could not mask ${VEMRA_MASKED_UNITS[*]}; not installing them." >&2; return 1; }
}

ensure_packages() {
  local -a wanted missing=()
  case "$1" in
    run) wanted=("${VEMRA_RUN_PACKAGES[@]}") ;;
    test) wanted=("${VEMRA_TEST_PACKAGES[@]}") ;;
    *) echo "ensure_packages: unknown set '$1'" >&2; return 2 ;;
  esac
  local pkg
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local -a sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Missing packages (${missing[*]}) and no sudo to install them." >&2; return 1; }
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  local log said
  log=$(mktemp)
  said=$log.said
  local starts=0 policy_made=0 service
  for pkg in "${missing[@]}"; do
    for service in "${VEMRA_SERVICE_PACKAGES[@]}"; do
      [ "$pkg" = "$service" ] && starts=1
    done
  done
  if [ "$starts" -eq 1 ]; then
    keep_services_from_starting || { rm -f "$log"; return 1; }
    if [ ! -e "$VEMRA_POLICY_RC_D" ]; then
      printf '#!/bin/sh\n# tools/packages.sh installs: no service starts meanwhile.\nexit 101\n' |
        "${sudo[@]}" tee "$VEMRA_POLICY_RC_D" >/dev/null &&
        "${sudo[@]}" chmod 755 "$VEMRA_POLICY_RC_D" && policy_made=1
    fi
  fi
  # Without fresh package lists apt-get can "succeed" having installed nothing.
  local installed=1
  if ! apt_get_waiting "$log" "$said" update -qq ||
     ! apt_get_waiting "$log" "$said" install -y -qq --no-install-recommends "${missing[@]}"; then
    installed=0
  fi
  [ "$policy_made" -eq 1 ] && "${sudo[@]}" rm -f "$VEMRA_POLICY_RC_D"
  if [ "$installed" -eq 0 ]; then
    cat "$log" >&2
    rm -f "$log" "$said"
    return 1
  fi
  rm -f "$log" "$said"
  for pkg in "${missing[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      { echo "Package $pkg did not install." >&2; return 1; }
  done
}
