# Sourced by the project's scripts, which run under `set -euo pipefail`:
# when a command stops the script, one line on standard error says which
# step failed and how, instead of a bare exit status:
#
#   run: default tests failed (exit 8)
#   build-deps: line 93: version=$(source_version "$package") failed (exit 100)
#
# A script names its steps with `step_begin NAME` ... `step_end`; outside a
# named step the failing command and its line stand in. The name before the
# colon is the script's, without ".sh" (`failure_report_name` overrides it).
# Commands whose failure the script handles (`if`, `||`, `&&`) report
# nothing, as they stop nothing. The trap is inherited by functions and
# subshells (`set -E`). Only a shell that stops with the failure reports it:
# bash runs `$(...)` without `set -e`, so a failure there is named by the
# command that used its output. Each shell reports once (a function whose
# last command failed would repeat it), and a named step only in the
# script's own shell.

failure_report_name=${failure_report_name:-$(basename "$0" .sh)}
failure_report_step=
failure_report_done=

step_begin() { failure_report_step=$1; }
step_end() { failure_report_step=; }

failure_report() {
  local status=$1 line=$2 command=$3
  [[ $- == *e* && -z $failure_report_done ]] || return 0
  failure_report_done=1
  if [ -n "$failure_report_step" ]; then
    [ "$BASH_SUBSHELL" -eq 0 ] || return 0
    echo "$failure_report_name: $failure_report_step failed (exit $status)" >&2
  else
    echo "$failure_report_name: line $line: $command failed (exit $status)" >&2
  fi
}

set -E
trap 'failure_report "$?" "$LINENO" "$BASH_COMMAND"' ERR
