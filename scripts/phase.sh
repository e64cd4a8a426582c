# Sourced by the run and test scripts: times each phase.
phase() {
  local name=$1; shift
  local t0=$SECONDS
  echo "==> $name"
  "$@"
  echo "==> $name took $((SECONDS - t0)) s"
}
