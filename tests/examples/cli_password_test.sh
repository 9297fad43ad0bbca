#!/usr/bin/env bash
# Where the command-line client takes the password from: --password,
# --password-file (first line, without LF or CR LF) or ZORVEL_PASSWORD,
# each shown by a login that the server accepts; a wrong password is
# refused, and contradicting or unreadable sources end the program with
# status 2 before it connects.
# Usage: cli_password_test.sh SERVER_BINARY CLIENT_BINARY
set -euo pipefail
server="$1"
client="$2"
# shellcheck source=cli_common.sh
source "$(dirname "$0")/cli_common.sh"
start_server

printf 'secret1\n' >"$work/lf"
printf 'secret1\r\nnot this line\n' >"$work/crlf"
printf 'secret1' >"$work/bare"
printf 'secret12\n' >"$work/longer"

# name | environment | options | expected line in the output
cases=(
  "option||--password secret1|^Login$"
  "file, LF||--password-file $work/lf|^Login$"
  "file, CR LF||--password-file $work/crlf|^Login$"
  "file without line end||--password-file $work/bare|^Login$"
  "environment|secret1||^Login$"
  "option over environment|wrong|--password secret1|^Login$"
  "file over environment|wrong|--password-file $work/lf|^Login$"
  "wrong password in a file||--password-file $work/longer|^Error type=6 "
  "wrong password in the environment|secret2||^Error type=6 "
)
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r name environment options expected <<<"$row"
  n=$((n + 1))
  if [ -n "$environment" ]; then export ZORVEL_PASSWORD="$environment"; else unset ZORVEL_PASSWORD; fi
  # shellcheck disable=SC2086 # the options are split on purpose
  start_client "$n" 3 --uin 1001 $options --login
  unset ZORVEL_PASSWORD
  if ! wait_for "$work/out$n" "$expected"; then
    echo "FAILED: $name" >&2
    exit 1
  fi
  echo quit >&3
  exec 3>&-
done

# name | options | expected message on standard error
refusals=(
  "both sources|--password secret1 --password-file $work/lf|--password and --password-file both given"
  "missing file|--password-file $work/none|cannot read the password file $work/none: No such file or directory"
  "a folder|--password-file $work|cannot read the password file $work: Is a directory"
  "no file name|--password-file|--password-file needs a value"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r name options expected <<<"$row"
  status=0
  # shellcheck disable=SC2086
  "$client" --server "127.0.0.1:$port" --uin 1001 --login $options </dev/null \
    >"$work/refused.out" 2>"$work/refused.err" || status=$?
  if [ "$status" -ne 2 ] || ! grep -qF -- "$expected" "$work/refused.err" || [ -s "$work/refused.out" ]; then
    echo "FAILED: $name: status $status, standard error:" >&2
    cat "$work/refused.err" >&2
    exit 1
  fi
done
echo "cli password: ${#cases[@]} logins and ${#refusals[@]} refusals as expected"
