#!/usr/bin/env bash
# End-to-end tests of the real application: a private X display (Xvfb), a private D-Bus session
# with gnome-keyring's Secret Service, temporary XDG folders and working folder, and
# WebKitWebDriver driving the window of $ZORV_EXECUTABLE (started with "--automation").
# Screenshots go to $ZORV_E2E_ARTEFACTS (default: ui/build/e2e).
set -euo pipefail
ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ui/../scripts/use-node"
: "${ZORV_EXECUTABLE:?set ZORV_EXECUTABLE to the zorv executable}"
# The build folder holds the resources the application reads and the test-model generator.
build="${ZORV_E2E_BUILD:-$(cd "$(dirname "$ZORV_EXECUTABLE")/.." && pwd)}"
model_tool="$build/tools/gguf_model/gguf_model"
[ -x "$model_tool" ] || { echo "e2e: $model_tool is missing (build the gguf_model tool)" >&2; exit 1; }
export ZORV_E2E_ARTEFACTS="${ZORV_E2E_ARTEFACTS:-$ui/build/e2e}"
for tool in Xvfb dbus-daemon gnome-keyring-daemon WebKitWebDriver dbus-send; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/zorv-e2e.XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work"/{data,state,cache,config,run,cwd,home,res}

# A resource folder of our own: the build's resources, and a generated embedding model of the
# application's width (one layer keeps embedding quick). The first run has no model yet, as a
# new user's has not: the scenario moves it to where the application loads the real one from.
cp -r "$build/resources" "$work/res/resources"
mkdir -p "$work/res/resources/shared/llama/ggml" "$work/model"
"$model_tool" --out "$work/model/bge-small-en-v1.5-f16.gguf" \
  --width 384 --heads 12 --layers 1 --feed-forward 128 --type f16 --pooling cls --seed 29 >/dev/null
export ZORV_RESOURCE_DIR="$work/res"
export ZORV_E2E_MODEL="$work/model/bge-small-en-v1.5-f16.gguf"
export ZORV_E2E_MODEL_TARGET="$work/res/resources/shared/llama/ggml/bge-small-en-v1.5-f16.gguf"
chmod 700 "$work/run"

# -displayfd: the server picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "e2e: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

dbus-daemon --session --nofork --print-address=1 --address="unix:path=$work/run/bus" \
  >"$work/bus" 2>/dev/null &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/bus" ] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus")"

export XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" XDG_CACHE_HOME="$work/cache"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
# gnome-keyring makes its login collection with the password on standard input, unlocked.
printf 'e2e-password' | gnome-keyring-daemon --foreground --unlock --components=secrets \
  >"$work/keyring.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true' && break
  sleep 0.05
done

export NO_AT_BRIDGE=1 GDK_BACKEND=x11 GSETTINGS_BACKEND=memory
export ZORV_E2E_WORK="$work"
mkdir -p "$ZORV_E2E_ARTEFACTS"
cd "$work/cwd"
node --test --test-concurrency=1 --test-reporter=spec "$ui/e2e/"
