# Sourced by the packaging tests, each of which defines fail().
# Retries "$@" every tenth of a second until it succeeds, for a minute at most; then fails
# saying what it waited for ($1).
wait_until() {
  local what=$1
  shift
  for _ in $(seq 600); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  fail "still waiting for $what"
}
