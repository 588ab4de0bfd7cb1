# Installs the Debian packages the build, the tests and the demo need, when any is missing.
# Sourced by scripts/test and scripts/run.
QZ_PACKAGES=(
  build-essential cmake pkg-config git
  libgtest-dev libbenchmark-dev
  qt6-base-dev libgl1-mesa-dev
  libcurl4-openssl-dev curl libsodium-dev libssl-dev
  tinyproxy python3
  locales xvfb xauth xdotool x11-utils imagemagick fonts-wqy-microhei
  openbox trayer
  # the Windows program: cross compilers, GoogleTest's sources for them, and Wine for its tests
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest wine wine64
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
  # The Windows program's runs under a Chinese system take this locale.
  if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
  fi
}
