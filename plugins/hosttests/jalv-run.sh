#!/usr/bin/env bash
# Runs each plug-in's LV2 in jalv (an LV2 host not built on JUCE) on one private JACK dummy
# server, twice: with its defaults, then restoring a state that JUCE's hosting saved with one
# parameter changed. Each time a tone goes in and the first output is recorded, the bundle's
# preset is applied through the state interface, and jalv is closed as a console user closes
# it (end of input) and must exit 0. Optional inputs (a side chain) stay unconnected. Nothing
# the script started is left running. One server for all: JACK allows only a few at once on a
# machine.
#
# jalv-run.sh STATE_TOOL ROW...
#   STATE_TOOL: tovel_lv2_state_for_jalv, which makes the state.
#   ROW: "BUNDLE|URI|PARAMETER_ID|PLAIN_VALUE|EXPECTED[|SETTLE]", EXPECTED being the level the
#   state gives on the first output as a ratio to the defaults' ("2" for +6 dB), "in" for the
#   level of the tone itself, or "-" for no level check; SETTLE the whole seconds of audio the
#   plug-in runs on the tone before its output is recorded (1 unless given), long enough for a
#   steady level. Audio is counted in frames the plug-in gave out, not in wall time: the JACK
#   server does not run in real time, and a busy machine gets fewer cycles a second.
set -uo pipefail

tool=$1
shift
work=$(mktemp -d)
export JACK_NO_AUDIO_RESERVATION=1
settle=1
jackd_pid="" tone_pid="" jalv_pid=""
passed=0 failed=0 row_failed=0

fail() {
  echo "FAIL: $*"
  row_failed=1
}

# Clients first, then the server, each by the id it was started with.
stop() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL: process $pid did not stop"
    kill -9 "$pid" 2>/dev/null
    failed=$((failed + 1))
  fi
  wait "$pid" 2>/dev/null
  return 0
}

finish() {
  exec 3>&- 2>/dev/null
  stop "$jalv_pid"
  stop "$tone_pid"
  stop "$jackd_pid"
  rm -rf "$work"
  echo "$passed passed, $failed failed"
  if [ "$failed" -eq 0 ]; then exit 0; else exit 1; fi
}
trap finish EXIT

# libjack can hang for ever in a client's close (its notification thread stopped while holding a
# lock, most often while other clients come and go): every JACK tool runs under a time-out, so
# a hung one ends and the caller sees what it printed or its failure.

rms() {
  sox "$1" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'
}

# record FILE PORT [SECONDS]: SECONDS (1) of audio from PORT, counted in frames.
record() {
  timeout -k 2 30 jack_rec -f "$1" -d "${3:-1}" -b 32 "$2" >/dev/null 2>&1
}

audible() {
  awk -v r="$1" 'BEGIN { exit !(r > 0.001) }'
}

# wait_controls FILE N: until jalv has printed N control lines (it prints every control after
# "controls" and again once a preset is applied).
wait_controls() {
  for _ in $(seq 300); do
    [ "$(grep -c ' = ' "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

has_port() {
  timeout -k 1 5 jack_lsp 2>/dev/null | grep -qx "$1"
}

# run_jalv NAME [jalv options]: one jalv session of $uri; leaves NAME.wav (output before the
# preset), NAME.out and NAME.err.
run_jalv() {
  local name=$1
  shift
  rm -f "$work/commands"
  mkfifo "$work/commands"
  # Line-buffered, so its answers to commands can be waited for.
  stdbuf -oL jalv -n plug -x "$@" "$uri" <"$work/commands" >"$work/$name.out" 2>"$work/$name.err" &
  jalv_pid=$!
  exec 3>"$work/commands"
  for _ in $(seq 100); do
    has_port plug:audio_out_1 && break
    sleep 0.1
  done
  if ! has_port plug:audio_out_1; then
    fail "$name: jalv did not start the plug-in"
    exec 3>&-
    stop "$jalv_pid"
    jalv_pid=""
    return
  fi
  # A connect that hung in its close has still connected: the ports tell.
  timeout -k 1 5 jack_connect tone:output1 plug:audio_in_1
  timeout -k 1 5 jack_connect tone:output2 plug:audio_in_2
  timeout -k 1 5 jack_lsp -c plug:audio_in_2 2>/dev/null | grep -qx "   tone:output2" ||
    fail "$name: cannot connect the tone"
  record "$work/settle.wav" plug:audio_out_1 "$settle"
  record "$work/$name.wav" plug:audio_out_1
  audible "$(rms "$work/$name.wav")" || fail "$name: no output for a tone in"
  local declared listed
  declared=$(grep -c "a lv2:Parameter" "$bundle/dsp.ttl")
  echo "controls" >&3
  wait_controls "$work/$name.out" "$declared" || fail "$name: jalv did not list its controls"
  # The preset is applied with the audio paused; the controls it prints after come once it is in.
  echo "preset $uri:preset1" >&3
  wait_controls "$work/$name.out" $((declared * 2)) || fail "$name: jalv did not apply the preset"
  record "$work/$name-preset.wav" plug:audio_out_1
  audible "$(rms "$work/$name-preset.wav")" || fail "$name: no output after the preset"

  exec 3>&-
  for _ in $(seq 100); do
    kill -0 "$jalv_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$jalv_pid" 2>/dev/null; then
    fail "$name: jalv did not exit once its input closed"
    stop "$jalv_pid"
  else
    wait "$jalv_pid"
    local rc=$?
    [ "$rc" -eq 0 ] || fail "$name: jalv exited with $rc"
  fi
  jalv_pid=""
  for _ in $(seq 50); do
    has_port plug:audio_out_1 || break
    sleep 0.1
  done

  # Its own output: it ran at the server's block length, and every parameter of the manifest
  # is a control it knows by its symbol.
  grep -q "Block length: 256 frames" "$work/$name.out" || fail "$name: no block length reported"
  listed=$(sed -nE 's/^(> )*([a-z][A-Za-z0-9_]*) = .*/\2/p' "$work/$name.out" | sort -u | wc -l)
  [ "$listed" -eq "$declared" ] || fail "$name: jalv lists $listed controls, the manifest declares $declared"
  if grep -qi "error" "$work/$name.err"; then
    fail "$name: jalv reported an error"
  fi
  if [ "$row_failed" -ne 0 ]; then
    echo "--- $name: jalv output"
    grep -v ' = ' "$work/$name.out" | head -20
    echo "--- $name: jalv errors"
    head -20 "$work/$name.err"
  fi
}

# A machine runs at most eight JACK servers, and one that died keeps its entry until a server
# starts under its name again: a few fixed names, reclaimed run after run, skipping a name
# whose server is running (someone else's). Connecting is not enough: if our jackd lost the
# name to another, jack_wait would find that other's server.
for k in 0 1 2 3; do
  export JACK_DEFAULT_SERVER="tovel-jalv-$k"
  timeout -k 1 5 jack_lsp >/dev/null 2>&1 && continue
  jackd -r -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
  jackd_pid=$!
  if jack_wait -w -t 10 >/dev/null 2>&1 && kill -0 "$jackd_pid" 2>/dev/null; then
    break
  fi
  stop "$jackd_pid"
  jackd_pid=""
done
if [ -z "$jackd_pid" ]; then
  echo "FAIL: the JACK server did not start"
  cat "$work/jackd.log"
  failed=1
  exit 1
fi
jack_simple_client tone >/dev/null 2>&1 &
tone_pid=$!
for _ in $(seq 50); do
  has_port tone:output1 && break
  sleep 0.1
done
record "$work/tone.wav" tone:output1
if ! audible "$(rms "$work/tone.wav")"; then
  echo "FAIL: no tone from the JACK test client"
  failed=1
  exit 1
fi

for row in "$@"; do
  IFS='|' read -r bundle uri parameter value expected settle <<<"$row"
  settle=${settle:-1}
  echo "=== $uri"
  row_failed=0
  export LV2_PATH
  LV2_PATH=$(dirname "$bundle")
  rm -rf "$work/state" "$work"/defaults*.wav "$work"/restored*.wav
  run_jalv defaults

  mkdir "$work/state"
  if blob=$("$tool" "$bundle" "$uri" "$parameter" "$value"); then
    printf '<>\n\ta <http://lv2plug.in/ns/ext/presets#Preset> ;\n\t<http://lv2plug.in/ns/lv2core#appliesTo> <%s> ;\n\t<http://lv2plug.in/ns/ext/state#state> [ <%s:StateString> "%s" ] .\n' \
      "$uri" "$uri" "$blob" >"$work/state/state.ttl"
    run_jalv restored -l "$work/state"
  else
    fail "no state made for $parameter"
  fi

  if [ "$expected" != "-" ] && [ "$row_failed" -eq 0 ]; then
    base=$(rms "$work/defaults.wav")
    ratio=$expected
    if [ "$expected" = "in" ]; then
      base=$(rms "$work/tone.wav")
      ratio=1
    fi
    got=$(rms "$work/restored.wav")
    awk -v a="$got" -v b="$base" -v e="$ratio" 'BEGIN { r = a / b; exit !(r > e * 0.9 && r < e * 1.1) }' ||
      fail "$parameter at $value gives a level ratio of $(awk -v a="$got" -v b="$base" 'BEGIN { print a / b }') ($got to $base), expected $ratio"
  fi
  if [ "$row_failed" -eq 0 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
done
