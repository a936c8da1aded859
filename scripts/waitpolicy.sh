# Sourced by the launchers: idle OpenMP threads sleep at once (they take no core from a busy
# machine) unless the user chose how they wait. The program logs the policy it runs with and
# takes this addition out of its environment again (tolvcore/threads/waitpolicy.h).
if [ -z "${OMP_WAIT_POLICY+set}" ] && [ -z "${GOMP_SPINCOUNT+set}" ]; then
  export OMP_WAIT_POLICY=passive TOLV_WAIT_POLICY_FROM_LAUNCHER=1
fi
