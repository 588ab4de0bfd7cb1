# Installs the Debian packages the build, the tests and the demo need, when any is missing.
# Sourced by scripts/test and scripts/run.
QZ_PACKAGES=(
  build-essential cmake pkg-config git
  libgtest-dev libbenchmark-dev
  qt6-base-dev libgl1-mesa-dev
  libcurl4-openssl-dev curl libsodium-dev libssl-dev
  tinyproxy python3
  xvfb xauth xdotool x11-utils imagemagick fonts-wqy-microhei
  openbox trayer
)

qz_install_deps() {
  local missing=()
  for p in "${QZ_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}
