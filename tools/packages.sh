# Debian packages the project needs, in one place. Sourced by ./run and ./test.
#   ensure_packages run   - what building and starting the program needs
#   ensure_packages test  - that plus what the test suite needs (headless X, fuzzing, format,
#                           the manual pages, the desktop entry's check, bash completion,
#                           a browser that opens the reports)

VEMRA_RUN_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev
  fonts-dejavu-core
)
VEMRA_TEST_PACKAGES=(
  "${VEMRA_RUN_PACKAGES[@]}"
  libgtest-dev
  clang libclang-rt-14-dev clang-format
  xvfb xauth xdotool xclip libx11-dev
  help2man man-db desktop-file-utils bash-completion librsvg2-bin python3
  chromium
)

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
  # Without fresh package lists apt-get can "succeed" having installed nothing.
  if ! apt_get_waiting "$log" "$said" update -qq ||
     ! apt_get_waiting "$log" "$said" install -y -qq --no-install-recommends "${missing[@]}"; then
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
