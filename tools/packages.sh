# Debian packages the project needs, in one place. Sourced by ./run and ./test.
#   ensure_packages run   - what building and starting the program needs
#   ensure_packages test  - that plus what the test suite needs (headless X, fuzzing, format,
#                           the manual pages, the desktop entry's check, bash completion)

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
)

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
  local log
  log=$(mktemp)
  # Without fresh package lists apt-get can "succeed" having installed nothing.
  if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq >"$log" 2>&1 ||
     ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
  for pkg in "${missing[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      { echo "Package $pkg did not install." >&2; return 1; }
  done
}
