#!/usr/bin/env bash
# pendractl's bash completion, sourced into bash and asked as bash asks it
# at a TAB: the words of the line, the one being completed last.
#   pendractl_completion_test.sh PENDRACTL COMPLETION_FILE
set -uo pipefail
pendractl=$1
source "$2" || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir samples
touch sample.exe

failures=0
# check EXPECTED WORD...: the sorted completions of the last WORD, after
# the words before it, are EXPECTED (names separated by spaces).
check() {
    local expected=$1
    shift
    COMP_WORDS=("$pendractl" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _pendractl
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
    if [[ $got != "$expected" ]]; then
        echo "FAILED: pendractl $* <TAB>: expected '$expected', got '$got'"
        ((failures++))
    fi
}

# Every subcommand the help lists, and nothing else.
listed=$("$pendractl" --help | sed -n '/^Subcommands:/,/^$/p' | awk '/^  [^ ]/ {print $1}' | sort | tr '\n' ' ' | sed 's/ $//')
[[ $listed == *capture* && $listed == *watch* ]] || { echo "FAILED: no subcommands in the help: '$listed'"; exit 1; }
check "$listed" ""

cases=(
    # expected | words
    "capture|ca"
    "remove resolve|re"
    "--data|--d"
    "--json|--j"
    "samples|--data|sam"
    "samples|--data|=|sam"
    "samples|--data|="
    "list|--data|x|li"
    "list|--data|list|li"
    "list|--data|=|list|li"
    "list|--json|li"
    "sample.exe samples|capture|sam"
    "sample.exe samples|capture|sample.exe|sam"
    "sample.exe samples|--data|x|capture|--signer|S|sam"
    "--signer|capture|--s"
    "--recursive|capture|--r"
    "sample.exe samples|capture|-r|sam"
    "--json|capture|--j"
    "samples|list|--data|sam"
    "sample.exe samples|capture|--data|x|sam"
    "|capture|--signer|sam"
    "sample.exe samples|resolve|sam"
    "|resolve|sample.exe|"
    "samples|init|--program-folder|sam"
    "|init|--server|"
    "--count|watch|--c"
    "|watch|--count|"
    "ui|u"
    "--port|ui|--p"
    "|ui|--port|"
)
for c in "${cases[@]}"; do
    IFS='|' read -r -a fields <<<"$c"
    # A line that ends in "|" completes an empty word, which read drops.
    [[ $c == *"|" ]] && fields+=("")
    check "${fields[@]}"
done

if ((failures > 0)); then
    exit 1
fi
echo "completions as expected"
