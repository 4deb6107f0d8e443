#!/usr/bin/env bash
# The closing lines of a test run: reads the JUnit files that `ctest --output-junit` wrote, prints why
# each skipped test was skipped and which tests failed, then one line `N passed, M failed, K skipped`
# over all of them. Exits 1 when any test failed or a step named by --failed did.
#
#   tests/summary.sh [--failed STEP]... RESULTS.xml...
#
# --failed STEP counts a step that ran no test but failed (a build) as one failure, named in the list.
# A results file that does not exist counts as a failed step too (its ctest run never finished).
set -uo pipefail

failed_steps=()
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --failed) failed_steps+=("$2"); shift 2 ;;
    *) files+=("$1"); shift ;;
  esac
done

present=()
for file in "${files[@]}"; do
  if [ -f "$file" ]; then
    present+=("$file")
  else
    failed_steps+=("no test results in $file")
  fi
done

# One line per test case: its status (run, fail, notrun, disabled), a tab, its name, a tab, and for a
# skipped test the reason GoogleTest printed after "Skipped", for a failed one ctest's message, entities
# undone. A test that ctest did not run for another reason than a skip (its program missing, say)
# counts as failed, as ctest counts it.
cases() {
  [ ${#present[@]} -eq 0 ] && return 0
  awk '
    function unescape(s) {
      gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
      gsub(/&amp;/, "\\&", s)
      return s
    }
    function attribute(line, key,    rest) {
      if (!match(line, key "=\"[^\"]*\"")) return ""
      rest = substr(line, RSTART + length(key) + 2, RLENGTH - length(key) - 3)
      return unescape(rest)
    }
    function finish() {
      if (name == "") return
      if (status == "notrun" && message != "SKIP_REGULAR_EXPRESSION_MATCHED" && message != "SKIP_RETURN_CODE") {
        status = "fail"
        reason = message
      }
      if (status == "fail" && reason == "") reason = message
      if (status == "disabled" && reason == "") reason = "disabled"
      printf "%s\t%s\t%s\n", status, name, reason
      name = ""
    }
    /<testcase / {
      finish()
      name = attribute($0, "name"); sub(/  # GetParam\(\) = .*/, "", name)
      status = attribute($0, "status"); reason = ""; message = ""; taking = 0
      next
    }
    name == "" { next }
    /<skipped |<failure / { message = attribute($0, "message"); next }
    /<\/testcase>/ { finish(); next }
    status == "notrun" {
      line = unescape($0)
      if (line ~ /^\[  SKIPPED \]/) { taking = 0; next }
      if (taking && line != "" && reason == "") reason = line
      else if (taking && line != "") reason = reason " " line
      if (line ~ /: Skipped$/) taking = 1
    }
    END { finish() }
  ' "${present[@]}"
}

list=$(cases)
count() { [ -z "$list" ] && echo 0 || printf '%s\n' "$list" | awk -F'\t' -v s="$1" '$1 == s' | wc -l; }
passed=$(count run)
skipped=$(( $(count notrun) + $(count disabled) ))
failed_tests=$(count fail)

if [ "$skipped" -gt 0 ]; then
  echo "Skipped, and why:"
  printf '%s\n' "$list" | awk -F'\t' '$1 == "notrun" || $1 == "disabled" {
      reason = $3 == "" ? "(no reason given)" : $3
      if (!(reason in seen)) order[++n] = reason
      seen[reason]++
    }
    END { for (i = 1; i <= n; i++) printf "  %s (%d test%s)\n", order[i], seen[order[i]], seen[order[i]] == 1 ? "" : "s" }'
fi
failed=$(( failed_tests + ${#failed_steps[@]} ))
if [ "$failed" -gt 0 ]; then
  echo "Failed:"
  for step in "${failed_steps[@]}"; do echo "  $step"; done
  printf '%s\n' "$list" | awk -F'\t' '$1 == "fail" { print "  " $2 ($3 == "" ? "" : " (" $3 ")") }'
fi
echo "$passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
