#!/usr/bin/env bash
# Takes screenshots of the production while it plays in a real X11 window on
# a virtual screen (Xvfb), once the given seconds of audio have been written,
# into PNG files for review, then lets the production play to its end.
#
#   scripts/screenshot.sh [-b build_dir] [-o out_dir] [-g WxH] [-k] time...
#
# Options may come before or after the times; any other argument must be a
# time in seconds (5, 12.5), or the usage is printed (exit 2), as it is for a
# build_dir that is no folder. build_dir (default build/release) holds
# quillfern and assets/vexil/le; out_dir (default build_dir/screenshots)
# receives the shots and the program's output in quillfern.log. -k ends the
# program after the last shot instead of letting it finish (the captured audio
# is then cut short). The music goes to SDL's disk audio driver
# (out_dir/audio.raw), which plays at real speed, unless SDL_AUDIODRIVER says
# otherwise.
#
# The times are audio written, not the production's clock: frames of the disk
# file / 22050 s. The production's clock reads that less the silence written
# while it loaded (under a second here, more on a loaded machine). A shot waits
# until that much audio was written, so a slow or loaded machine never takes it
# early; it can come later, so each shot is named by the audio written just
# before and just after it was taken: shot-<asked>-at-<before>-to-<after>.png.
# With another audio driver there is no such file: a shot then waits for the
# time since the program's start, and both stamps are that time, marked "wall".
# Each run starts a virtual screen of its own, on a display number that Xvfb
# picks, so runs started together never share one.
# A small window manager (matchbox) runs on the virtual screen so the program's
# desktop-full-screen window gets the whole screen, as on a desktop; the
# program starts once it is up. Needs Xvfb, matchbox-window-manager, xprop and
# ImageMagick's import (scripts/setup.sh installs them).
#
# Exit status: 0 once every shot was taken (and, without -k, the program has
# ended); 2 for a command line it refuses; 3 when a tool or the program is
# missing, or Xvfb or the window manager does not start; 4 when the program
# ended, or wrote no audio for 30 s, before a shot's time: the shots not taken
# are named once the program has ended (at once with -k). TERM, INT or HUP
# ends a run, whether it comes to the script alone or to its whole process
# group (as a terminal's Ctrl-C, timeout and kill -- -PGID send it), at once
# whatever the run waits for: Xvfb, the window manager, a shot's time, a shot
# or the program's end. The script then ends by that signal (which a shell
# reports as 128 + its number).
# However a run ends, the program is asked to quit (TERM) and given up to a
# minute for it, as it prints its report then; a signal that comes meanwhile
# cuts that minute short and the program is killed. The window manager and
# Xvfb are ended after it whatever signals come, and nothing the run started
# is left running, nor its folder in TMPDIR. When the script has to kill the
# program, it says so ("killed the program: it had not quit when asked"), and
# no other note of a process it ended comes on stderr.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build/release"
out=""
geometry="640x480"
kill_after=0
usage="usage: $0 [-b build_dir] [-o out_dir] [-g WxH] [-k] time..."
refuse() {
  echo "$1" >&2
  echo "$usage" >&2
  exit 2
}
shot_times=()
while [ $# -gt 0 ]; do
  case "$1" in
    -b | -o | -g)
      [ $# -ge 2 ] || refuse "$1 needs a value"
      case "$1" in
        -b)
          [ -d "$2" ] || refuse "no such build folder: $2"
          build="$(cd "$2" && pwd)"
          ;;
        -o) out="$2" ;;
        -g) geometry="$2" ;;
      esac
      shift 2
      ;;
    -k)
      kill_after=1
      shift
      ;;
    *)
      [[ "$1" =~ ^([0-9]+\.?[0-9]*|\.[0-9]+)$ ]] || refuse "neither an option nor a time in seconds: $1"
      shot_times+=("$1")
      shift
      ;;
  esac
done
[ ${#shot_times[@]} -gt 0 ] || refuse "no time given"
[ -n "$out" ] || out="$build/screenshots"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
for tool in Xvfb matchbox-window-manager xprop import; do
  command -v "$tool" > /dev/null || { echo "$tool is not installed (scripts/setup.sh installs it)" >&2; exit 3; }
done
[ -x "$build/quillfern" ] || { echo "no program at $build/quillfern: build first" >&2; exit 3; }

xvfb_pid=""
ready_dir=""
wm_pid=""
prog_pid=""
shot_pid=""
cleaning=0
hurry=0
signal=""
# The script waits for a time in naps: a read that times out on a pipe nobody
# writes to. A trapped signal runs its trap at once, where a foreground sleep
# would put it off until the sleep ended, and a nap has no process of its own
# for a signal to the group to end, or to outlive the script. (It waits for a
# process with the wait builtin, which a trapped signal cuts short too.)
exec {never}<> <(:)
nap() { read -r -t "$1" -u "$never" || true; }
# Whether a process the run started is there and no zombie: while bash runs a
# trap, as the cleanup after a signal, it does not reap a child that ended, and
# kill -0 still finds it.
running() {
  local stat
  { read -r stat < "/proc/$1/stat"; } 2> /dev/null || return 1
  stat="${stat##*) }"
  [ "${stat:0:1}" != Z ]
}
# Ends a process the run started and waits until it has gone: TERM, then KILL
# once it is still there after the given tenths of a second or, given "hurry"
# too, as soon as a signal has come during the cleanup. Fails when it killed
# the process; bash's own note of the kill is kept off stderr.
end_process() {
  local pid="$1" tenths="$2" waited=0 killed=0
  {
    kill -TERM "$pid"
    while running "$pid"; do
      if [ "$waited" -ge "$tenths" ] || { [ "${3:-}" = hurry ] && [ "$hurry" -ne 0 ]; }; then
        kill -KILL "$pid" && killed=1
      fi
      nap 0.1
      waited=$((waited + 1))
    done
    wait "$pid"
  } 2> /dev/null
  [ "$killed" -eq 0 ]
}
cleanup() {
  # Nothing may end the cleanup before its end: no option that stops the
  # script at a failed command, such as one a signal to the group ended.
  set +e +u +o pipefail
  cleaning=1
  # While bash waits for a command in the foreground it puts a handler of its
  # own for INT in place of the trap's, and an INT then ends the run through
  # the trap before bash puts the trap's back: a second INT would be lost, and
  # the cleanup not hurried. The trap is set again.
  trap 'on_signal INT' INT
  if [ -n "$shot_pid" ]; then end_process "$shot_pid" 100; fi
  # It prints its report as it quits, which a loaded machine can make slow.
  if [ -n "$prog_pid" ] && ! end_process "$prog_pid" 600 hurry; then
    echo "killed the program: it had not quit when asked" >&2
  fi
  if [ -n "$wm_pid" ]; then end_process "$wm_pid" 100; fi
  if [ -n "$xvfb_pid" ]; then end_process "$xvfb_pid" 100; fi
  # An rm that a signal ended is run again, in a subshell that ignores the
  # signals once it has started, and bash's note of its end is kept off stderr.
  local tries=0
  while [ -n "$ready_dir" ] && [ -e "$ready_dir" ] && [ "$tries" -lt 10 ]; do
    {
      (
        trap '' HUP INT TERM
        rm -rf "$ready_dir"
      )
    } 2> /dev/null
    tries=$((tries + 1))
  done
  # A run that a signal ended, or whose cleanup it hurried, ends by that
  # signal, as its caller expects: a shell loop around it stops at a Ctrl-C.
  if [ -n "$signal" ]; then
    trap - "$signal"
    kill -s "$signal" $$
  fi
}
# The first signal ends the run through the cleanup; one that comes while the
# cleanup runs only hurries it, so that the cleanup still runs to its end.
# (Without these traps bash runs the cleanup for the first signal but dies of
# the second, leaving all behind.)
on_signal() {
  signal="${signal:-$1}"
  if [ "$cleaning" -eq 1 ]; then
    hurry=1
    return
  fi
  cleaning=1
  exit 1
}
trap cleanup EXIT
trap 'on_signal HUP' HUP
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM

# Each helper is waited for by what it shows, not for a time: up to a minute,
# which only a stuck one needs.
# Xvfb picks a display number no server holds (with a socket file or on the
# abstract socket alone) and writes it to a pipe once it accepts clients
# (-displayfd). A number picked here and handed to Xvfb could be picked by a
# run started at the same time too: one Xvfb would stop, and its run would take
# the other run's screen. The pipe ends without a number when Xvfb stops.
# Without -noreset Xvfb resets whenever its last client leaves, as each poll of
# the window manager below does before it is up, and a client that connects
# during the reset is refused: the window manager then stopped at once with
# "can't open display".
# mktemp ignores the signals, so that a signal to the group never ends it
# between making the folder and naming it: the cleanup removes what it names.
ready_dir="$(
  trap '' HUP INT TERM
  mktemp -d
)"
mkfifo "$ready_dir/display"
Xvfb -displayfd 3 -screen 0 "${geometry}x24" -nolisten tcp -noreset 3> "$ready_dir/display" > "$out/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
read_status=0
read -r -t 60 display < "$ready_dir/display" || read_status=$?
if ! [[ "$display" =~ ^[0-9]+$ ]]; then
  if [ "$read_status" -gt 128 ]; then
    echo "Xvfb opened no display in a minute (see $out/xvfb.log)" >&2
  else
    echo "Xvfb did not start (see $out/xvfb.log)" >&2
  fi
  exit 3
fi

# The window manager exited at once, now and then, when Xvfb reset under it
# (see -noreset above); no other cause is known. It is still started up to
# three times, which costs nothing when it starts, each attempt's output kept
# in wm.log and printed if all three fail; a run whose own Xvfb has stopped
# says so.
# (Its stderr goes nowhere, with bash's note of an xprop that a signal to the
# group ended.)
wm_up() { { DISPLAY=":$display" xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"; } 2> /dev/null; }
: > "$out/wm.log"
for attempt in 1 2 3; do
  echo "attempt $attempt on display :$display" >> "$out/wm.log"
  DISPLAY=":$display" matchbox-window-manager -use_titlebar no >> "$out/wm.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 1200); do
    wm_up && break
    kill -0 "$wm_pid" 2> /dev/null || break
    nap 0.05
  done
  wm_up && break
  kill -0 "$xvfb_pid" 2> /dev/null || { echo "Xvfb stopped (see $out/xvfb.log)" >&2; exit 3; }
  if kill -0 "$wm_pid" 2> /dev/null; then
    echo "the window manager was not up in a minute (see $out/wm.log)" >&2
    exit 3
  fi
  wait "$wm_pid" 2> /dev/null || echo "exit status $?" >> "$out/wm.log"
  wm_pid=""
done
if ! wm_up; then
  echo "the window manager did not start (see $out/wm.log):" >&2
  cat "$out/wm.log" >&2
  exit 3
fi

audio_driver="${SDL_AUDIODRIVER:-disk}"
audio_file="${SDL_DISKAUDIOFILE:-$out/audio.raw}"
rm -f "$audio_file"
start=$(date +%s.%N)
(
  cd "$build"
  export DISPLAY=":$display" SDL_VIDEODRIVER=x11
  export SDL_AUDIODRIVER="$audio_driver" SDL_DISKAUDIOFILE="$audio_file"
  exec ./quillfern
) > "$out/quillfern.log" 2>&1 &
prog_pid=$!

audio_bytes() {
  if [ -e "$audio_file" ]; then stat -c %s "$audio_file"; else echo 0; fi
}

# The audio written, which stamps a shot just before and just after it is taken.
clock_now() {
  if [ "$audio_driver" = disk ]; then
    awk -v b="$(audio_bytes)" 'BEGIN { printf "%.2f", b / 4 / 22050 }'
  else
    awk -v s="$start" -v n="$(date +%s.%N)" 'BEGIN { printf "%.2fwall", n - s }'
  fi
}

ended() {
  kill -0 "$prog_pid" 2> /dev/null && return 1
  echo "the program ended before the shot at $1 s (see $out/quillfern.log)" >&2
}

# Waits until the clock reaches t seconds; fails when the program ends first,
# or when no audio has been written for 30 s (the player is stuck).
wait_for_clock() {
  local t="$1"
  if [ "$audio_driver" != disk ]; then
    nap "$(awk -v s="$start" -v t="$t" -v n="$(date +%s.%N)" 'BEGIN { d = s + t - n; printf "%.3f", (d > 0 ? d : 0) }')"
    ended "$t" && return 1
    return 0
  fi
  # Whole stereo frames of 16-bit samples: 4 bytes each.
  local need bytes last=-1 still=0
  need=$(awk -v t="$t" 'BEGIN { f = t * 22050; n = int(f); if (n < f) n++; printf "%d", n * 4 }')
  while :; do
    ended "$t" && return 1
    bytes=$(audio_bytes)
    [ "$bytes" -ge "$need" ] && return 0
    if [ "$bytes" -eq "$last" ]; then
      still=$((still + 1))
      if [ "$still" -ge 1500 ]; then
        echo "no audio written for 30 s before the shot at $t s (see $out/quillfern.log)" >&2
        return 1
      fi
    else
      last=$bytes
      still=0
    fi
    nap 0.02
  done
}

mapfile -t times < <(printf '%s\n' "${shot_times[@]}" | sort -g)
taken=0
for t in "${times[@]}"; do
  wait_for_clock "$t" || break
  before=$(clock_now)
  # Waited for as a job, which a signal cuts short; the cleanup ends it.
  import -display ":$display" -window root "$out/shot.png" &
  shot_pid=$!
  status=0
  wait "$shot_pid" || status=$?
  shot_pid=""
  [ "$status" -eq 0 ] || exit "$status"
  file="$out/shot-$t-at-$before-to-$(clock_now).png"
  mv "$out/shot.png" "$file"
  echo "$file"
  taken=$((taken + 1))
done

# Unless told otherwise the production plays to its end, so the audio is whole.
if [ "$kill_after" -eq 0 ]; then
  status=0
  wait "$prog_pid" || status=$?
  prog_pid=""
  echo "quillfern ended with status $status (output in $out/quillfern.log)"
fi
if [ "$taken" -lt "${#times[@]}" ]; then
  echo "shots not taken: ${times[*]:taken}" >&2
  exit 4
fi
