# The settings that every Wine prefix of the tests shares, whichever Wine runs it: sourced by
# scripts/wine-run (wine64 on this machine) and scripts/win32-run (32-bit Wine in an i386 chroot).
# The sourcing script defines qz_wine (runs a program under its Wine) and qz_wineserver (its wineserver).

# qz_wine_env <prefix>: the environment of every run of the prefix.
qz_wine_env() {
  # File names on this side are UTF-8 whatever the caller's locale. The locale chooses the system that
  # Wine imitates: a Western one (code pages 1252 and 437) unless QZ_WINE_LOCALE names another, such as
  # zh_CN.UTF-8 for a Chinese one (code page 936 for both); a prefix is used with one locale only.
  local locale=${QZ_WINE_LOCALE:-C.UTF-8}
  export WINEPREFIX=$1 WINEDEBUG=-all LANG=$locale LC_ALL=$locale
  # No dialog that offers to install .NET or a browser engine: nothing here needs them.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
}

# qz_wine_display <prefix>: the display is never the user's: programs that open windows are given one in
# QZ_WINE_DISPLAY (a virtual one of the test run), or "own": a virtual display of this run alone, ended
# with it. The others run without any. All programs of one prefix share its desktop, which stands on the
# display of the program that started it: a prefix is used either with one display or with none.
# Sets qz_xvfb_pid when it started a display.
qz_xvfb_pid=
qz_wine_display() {
  qz_display_prefix=$1
  if [ "${QZ_WINE_DISPLAY:-}" = own ]; then
    local xfd display_number
    exec {xfd}< <(exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
    qz_xvfb_pid=$!
    read -r -t 30 -u "$xfd" display_number || { echo "${0##*/}: Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$display_number"
    # The prefix's processes (its desktop among them) end before their display does, also when the run
    # is stopped.
    qz_end_display() {
      qz_wineserver -k 2>/dev/null || true
      qz_wineserver -w 2>/dev/null || true
      kill "$qz_xvfb_pid" 2>/dev/null || true
    }
    trap qz_end_display EXIT
    trap 'exit 143' TERM INT
  elif [ -n "${QZ_WINE_DISPLAY:-}" ]; then
    export DISPLAY=$QZ_WINE_DISPLAY
  fi
}

# qz_wine_prefix <prefix>: makes the prefix on first use.
qz_wine_prefix() {
  local prefix=$1
  [ -f "$prefix/.qz-ready" ] && return 0
  mkdir -p "$(dirname "$prefix")"
  # Several programs may start at once: one makes the prefix, the others wait for it.
  local lfd
  exec {lfd}>"$prefix.lock"
  flock -w "${QZ_PREFIX_LOCK_WAIT:-300}" "$lfd"
  if [ ! -f "$prefix/.qz-ready" ]; then
    if ! qz_wine wineboot --init >"$prefix.boot.log" 2>&1; then
      echo "${0##*/}: wineboot could not make $prefix:" >&2
      tail -n 20 "$prefix.boot.log" >&2
      exit 1
    fi
    # The windows name the fonts of the system they were designed on ("宋体", "MS Sans Serif") and the
    # boxes use the system's own; all of them are mapped to a font that has the Chinese characters.
    local reg
    reg=$(mktemp)
    {
      printf 'Windows Registry Editor Version 5.00\r\n\r\n'
      # Dates and times as a Chinese system writes them, the form the program's stamps are made for.
      printf '[HKEY_CURRENT_USER\\Control Panel\\International]\r\n'
      printf '"sShortDate"="yyyy/M/d"\r\n"sDate"="/"\r\n"sTimeFormat"="H:mm:ss"\r\n"sTime"=":"\r\n\r\n'
      printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
      local face
      for face in "宋体" "SimSun" "新宋体" "NSimSun" "MS Sans Serif" "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma" \
        "Microsoft Sans Serif"; do
        printf '"%s"="WenQuanYi Micro Hei"\r\n' "$face"
      done
    } | iconv -f UTF-8 -t UTF-16 >"$reg"
    qz_wine regedit /S "Z:${reg//\//\\}" >/dev/null 2>&1
    qz_wineserver -w 2>/dev/null || true
    rm -f "$reg"
    touch "$prefix/.qz-ready"
  fi
  exec {lfd}>&-
}
