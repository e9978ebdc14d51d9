#!/usr/bin/env bash
# Bash completion of the installed programs, loaded as bash-completion loads it (by the
# command's name, from the installed tree's share/bash-completion/completions), run on command
# lines as bash runs it, with the installed programs on PATH.
#   tests/completion_test.sh ROOT     (ROOT: the tree installed with DESTDIR, prefix /usr)
set -uo pipefail
root=$1
export PATH=$root/usr/bin:$PATH XDG_DATA_DIRS=$root/usr/share
source /usr/share/bash-completion/bash_completion
source "$(dirname "$0")/support/script_checks.sh"

# Completes the last word of a command line (the words given), one completion a line.
complete_line() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    local registered
    registered=$(complete -p -- "$1" 2>/dev/null) || return 1
    local function=${registered#*-F }
    function=${function%% *}
    COMPREPLY=()
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" || return 1
    [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}"
}

programs=(Vemra vemra-launch vemra-soak vemra-repeater vemra-report)

# Each program's completion loads by its name.
for program in "${programs[@]}"; do
    complete -r "${programs[@]}" 2>/dev/null
    if ! __load_completion "$program"; then
        fail "$program: no completion found in $XDG_DATA_DIRS"
        continue
    fi
    expect "$program: its completion" "complete -F _vemra $program" "$(complete -p "$program")"
done

# The options are those the program's --help names.
for program in "${programs[@]}"; do
    named=$("$program" --help | grep -oE -- '--[a-z][a-z0-9-]*[a-z0-9]' | sort -u)
    [ -n "$named" ] || fail "$program: no options in its --help"
    expect "$program --" "$named" "$(complete_line "$program" -- | sort)"
    expect "$program after an option without a value" "$named" \
        "$(complete_line "$program" --help -- | sort)"
done
expect "vemra-repeater -h" "-h" "$(complete_line vemra-repeater -h)"
expect "Vemra --co" "--codepage" "$(complete_line Vemra --co)"
expect "Vemra --language" $'en\nru' "$(complete_line Vemra --language '')"

# Values: code pages, file and folder names, ports; nothing for a number or a text.
mkdir "$scratch/logs"
: >"$scratch/run.log"
ln -s "$scratch/nowhere" "$scratch/COM7"
for program in Vemra vemra-soak; do
    expect "$program --codepage" $'1251\n866\n437' "$(complete_line "$program" --codepage '')"
    expect "$program --codepage 8" "866" "$(complete_line "$program" --codepage 8)"
    expect "$program --codepage=" "437" "$(complete_line "$program" --codepage = 4)"
    expect "$program --log" "$scratch/COM7"$'\n'"$scratch/logs"$'\n'"$scratch/run.log" \
        "$(complete_line "$program" --log "$scratch/" | sort)"
    expect "$program --capture" "$scratch/run.log" \
        "$(complete_line "$program" --capture "$scratch/r")"
    expect "$program --dir" "$scratch/logs" "$(complete_line "$program" --dir "$scratch/")"
done
expect "vemra-soak --port COM" $'COM1\nCOM2\nCOM7' \
    "$(complete_line vemra-soak --dir "$scratch" --port COM)"
expect "vemra-soak --port PATH" "$scratch/run.log" \
    "$(complete_line vemra-soak --port "$scratch/r")"
offered=$(complete_line vemra-soak --dir "$scratch" --port '')
expect "vemra-soak --port: the COMn names" $'COM1\nCOM2\nCOM7' "$(grep '^COM' <<<"$offered")"
expect "vemra-soak --port: else devices" "" "$(grep -v -e '^COM' -e '^/dev/' <<<"$offered")"
expect "vemra-repeater --port" $'COM1\nCOM2\nCOM7' \
    "$(complete_line vemra-repeater --dir "$scratch" --port '')"
expect "vemra-repeater --port a list" $'COM1,COM1\nCOM1,COM2' \
    "$(complete_line vemra-repeater --port COM1,)"
expect "vemra-soak --speed" "" "$(complete_line vemra-soak --speed '')"
expect "vemra-soak --send" "" "$(complete_line vemra-soak --send '')"
expect "vemra-repeater --delay" "" "$(complete_line vemra-repeater --delay '')"
expect "vemra-repeater --listen" $'rfc2217:\ntcp:' "$(complete_line vemra-repeater --listen '')"
expect "vemra-repeater --listen t" "tcp:" "$(complete_line vemra-repeater --listen t)"
expect "vemra-repeater --listen=r" "rfc2217:" "$(complete_line vemra-repeater --listen = r)"
expect "vemra-repeater --listen rfc2217:" "" "$(complete_line vemra-repeater --listen rfc2217 :)"
expect "vemra-repeater --listen rfc2217:2" "" \
    "$(complete_line vemra-repeater --listen rfc2217 : 2)"
expect "vemra-repeater --garbage" $'endless\ntruncated\nstorm' \
    "$(complete_line vemra-repeater --garbage '')"
expect "vemra-repeater --drop-after" "" "$(complete_line vemra-repeater --drop-after '')"
expect "vemra-report LOG" "$scratch/run.log" "$(complete_line vemra-report "$scratch/r")"
expect "vemra-report -o" "$scratch/run.log" "$(complete_line vemra-report "$scratch/run.log" -o "$scratch/r")"

[ "$failed" -eq 0 ] && echo "completion: every case as expected"
exit "$failed"
