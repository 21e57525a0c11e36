# Sourced by the test scripts: `xvfb_start` starts a private virtual X display unless DISPLAY
# names one already, exports DISPLAY, and stops the display when the sourcing shell exits (it
# sets that shell's EXIT trap). Xvfb chooses a free display number itself and reports it once it
# accepts connections (-displayfd), so runs side by side never meet on one display.
xvfb_start() {
  [[ -z "${DISPLAY:-}" ]] || return 0
  local ready number
  ready=$(mktemp -d)
  mkfifo "$ready/number"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$ready/number" > /dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
  read -r -t 30 number < "$ready/number" || true
  rm -r "$ready"
  if [[ -z "$number" ]]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=:$number
}
