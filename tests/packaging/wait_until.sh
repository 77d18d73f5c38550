# Sourced by the packaging tests, each of which defines fail().
# Retries "$@" every tenth of a second until it succeeds, for two minutes at most (far past
# what any machine takes, however busy); then fails saying what it waited for ($1).
wait_until() {
  local what=$1
  shift
  local deadline=$((SECONDS + 120))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "still waiting for $what"
    sleep 0.1
  done
}
