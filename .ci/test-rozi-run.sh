#!/usr/bin/env bash
# ./rozi run against stand-ins for the application and the development cloud: the script exits with
# the application's status whether the cloud is still up when the application ends or stopped first,
# and it leaves no cloud running behind it. ./rozi screenshot: its usage names every option, and it
# hands the options (each --click in order) to the application, which it runs signed in against a
# cloud with the demo personalization, ending with the application's status.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0

# case name | application's exit status | the cloud stays up (1) or stops right after it starts (0)
cases=(
  "clean_exit_cloud_stopped_first 0 0"
  "failing_exit_cloud_stopped_first 3 0"
  "clean_exit_cloud_still_up 0 1"
  "failing_exit_cloud_still_up 5 1"
)

for c in "${cases[@]}"; do
  read -r name app_status cloud_stays <<<"$c"
  dir="$WORK/$name"
  mkdir -p "$dir/build/host" "$dir/build/tools/rozi_cloud_dev" "$dir/data"
  cat > "$dir/build/tools/rozi_cloud_dev/rozi-cloud-dev" <<CLOUD
#!/usr/bin/env bash
echo \$\$ > "$dir/cloud.pid"
echo "rozi-cloud-dev listening on http://127.0.0.1:1 project demo"
[ "$cloud_stays" = 1 ] && exec sleep 300
exit 0
CLOUD
  # The application waits until a cloud that stops on its own has gone, then ends with its status.
  cat > "$dir/build/host/rozi" <<APP
#!/usr/bin/env bash
[ "\${ROZI_CLOUD_DEV_ORIGIN:-}" = "http://127.0.0.1:1" ] || { echo "no cloud address" >&2; exit 99; }
if [ "$cloud_stays" = 0 ]; then
  for _ in \$(seq 1 200); do kill -0 "\$(cat "$dir/cloud.pid")" 2>/dev/null || break; sleep 0.05; done
fi
exit $app_status
APP
  chmod +x "$dir/build/host/rozi" "$dir/build/tools/rozi_cloud_dev/rozi-cloud-dev"

  # Only the run command is under test: the build step is replaced by nothing.
  DISPLAY=:0 XDG_DATA_HOME="$dir/data" ROZI_BUILD_DIR="$dir/build" ROZI_CLOUD=local \
    bash -c 'source "$1/rozi"; cmd_build() { :; }; cmd_run' _ "$ROOT" 2>"$dir/stderr"
  got=$?
  if [ "$got" != "$app_status" ]; then
    echo "FAIL $name: ./rozi run exited $got, the application $app_status"; sed 's/^/  /' "$dir/stderr"
    failures=$((failures + 1))
  elif kill -0 "$(cat "$dir/cloud.pid")" 2>/dev/null; then
    echo "FAIL $name: the development cloud is still running"
    kill "$(cat "$dir/cloud.pid")"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done
# ./rozi screenshot with stand-ins: the cloud notes its arguments, the application its arguments
# and account and ends with the status it is given; xvfb-run only runs the command it is handed.
dir="$WORK/screenshot"
mkdir -p "$dir/build/host" "$dir/build/tools/rozi_cloud_dev"
cat > "$dir/build/tools/rozi_cloud_dev/rozi-cloud-dev" <<CLOUD
#!/usr/bin/env bash
echo "\$*" > "$dir/cloud.args"
echo "rozi-cloud-dev listening on http://127.0.0.1:1 project demo"
echo "rozi-cloud-dev demo account demo@rozi.dev pw123"
exec sleep 300
CLOUD
cat > "$dir/build/host/rozi" <<APP
#!/usr/bin/env bash
printf '%s\n' "\$@" > "$dir/app.args"
echo "\${ROZI_DEV_ACCOUNT:-}" > "$dir/app.account"
echo "\${ROZI_DEV_NETWORK:-}" > "$dir/app.network"
exit "\${SHOT_STATUS:-0}"
APP
chmod +x "$dir/build/host/rozi" "$dir/build/tools/rozi_cloud_dev/rozi-cloud-dev"
screenshot() {
  (cd "$dir" && ROZI_BUILD_DIR="$dir/build" bash -c \
    'source "$1/rozi"; cmd_build() { :; }; xvfb-run() { shift 3; "$@"; }; shift; cmd_screenshot "$@"' _ "$ROOT" "$@")
}
check() {
  if [ "$2" = "$3" ]; then echo "ok   $1"; else
    echo "FAIL $1: got"; printf '%s\n' "$2" | sed 's/^/  /'; echo "  wanted"; printf '%s\n' "$3" | sed 's/^/  /'
    failures=$((failures + 1))
  fi
}

usage=$(screenshot 2>&1); got=$?
check screenshot_usage "$got $usage" \
  "2 usage: ./rozi screenshot OUT.png [--size WxH] [--theme dark] [--settings N] [--click OBJECTNAME]... [--swipe OBJECTNAME]... [--pull OBJECTNAME]... [--drop PATH]... [--type TEXT] [--page N] [--select I] [--tab KEY] [--topic NAME] [--topic-tab KEY] [--seed-meeting] [--seed-speakers] [--demo-calendar] [--demo-org] [--demo-meeting-tools] [--demo-webhooks] [--device-calendars] [--search-model] [--network KIND-METERING] [--signed-out]"

screenshot p.png --settings 4 --click startSessionButton --click "custom option" --theme dark 2>"$dir/stderr"; got=$?
check screenshot_status "$got" 0
check screenshot_app_arguments "$(cat "$dir/app.args")" "$(printf '%s\n' --screenshot "$dir/p.png" --settings 4 \
  --click startSessionButton --click "custom option" --theme dark)"
check screenshot_account "$(cat "$dir/app.account")" "demo@rozi.dev:pw123"
check screenshot_cloud_arguments "$(sed 's/--state [^ ]*//' "$dir/cloud.args")" "--port 0  --demo-account --demo-personalization"

# A typed text goes to the application as it is, even one that reads like the script's own option.
screenshot p.png --click searchButton --type "budget review" --page 1 --click --seed-meeting 2>"$dir/stderr"; got=$?
check screenshot_typed_text "$got $(cat "$dir/app.args" | tr '\n' ' ')" \
  "0 --screenshot $dir/p.png --click searchButton --type budget review --page 1 --click --seed-meeting "

# The demo webhooks are the cloud's, not the application's.
screenshot p.png --settings 5 --demo-webhooks 2>"$dir/stderr"; got=$?
check screenshot_demo_webhooks "$got $(sed 's/--state [^ ]*//' "$dir/cloud.args") | $(cat "$dir/app.args" | tr '\n' ' ')" \
  "0 --port 0  --demo-account --demo-personalization --demo-webhooks | --screenshot $dir/p.png --settings 5 "

# The scripted network is the application's environment, not one of its arguments.
screenshot p.png --settings 3 --network wired-unmetered 2>"$dir/stderr"; got=$?
check screenshot_network "$got $(cat "$dir/app.network") | $(cat "$dir/app.args" | tr '\n' ' ')" \
  "0 wired-unmetered | --screenshot $dir/p.png --settings 3 "

SHOT_STATUS=1 screenshot p.png --click missing 2>"$dir/stderr"; got=$?
check screenshot_failing_click "$got $(grep -c "wrote" "$dir/stderr")" "1 0"
exit $((failures > 0))
