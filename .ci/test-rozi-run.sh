#!/usr/bin/env bash
# ./rozi run against stand-ins for the application and the development cloud: the script exits with
# the application's status whether the cloud is still up when the application ends or stopped first,
# and it leaves no cloud running behind it.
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
exit $((failures > 0))
