#!/usr/bin/env bash
# Bash completion of the installed programs, loaded as bash-completion loads it (by the
# command's name, from the installed tree's share/bash-completion/completions), with the
# installed programs on PATH: first on command lines split into words as bash splits them, then
# typed with Tab into a real interactive bash under tmux.
#   tests/completion_test.sh ROOT     (ROOT: the tree installed with DESTDIR, prefix /usr)
set -uo pipefail
root=$1
export PATH=$root/usr/bin:$PATH XDG_DATA_DIRS=$root/usr/share
source /usr/share/bash-completion/bash_completion
source "$(dirname "$0")/support/script_checks.sh"

# Completes the end of a command line, one completion a line. The line is split as readline
# splits it: at blanks, and "=" and ":" are words of their own (COMP_WORDBREAKS).
complete_line() {
    local line=$1 word
    COMP_LINE=$line
    COMP_POINT=${#line}
    local -a blanks
    read -r -a blanks <<<"$line"
    [[ $line == *" " ]] && blanks+=("")
    COMP_WORDS=()
    for word in "${blanks[@]}"; do
        [ -z "$word" ] && COMP_WORDS+=("")
        while [[ $word =~ ^([^=:]*)([=:])(.*)$ ]]; do
            [ -n "${BASH_REMATCH[1]}" ] && COMP_WORDS+=("${BASH_REMATCH[1]}")
            COMP_WORDS+=("${BASH_REMATCH[2]}")
            word=${BASH_REMATCH[3]}
        done
        [ -n "$word" ] && COMP_WORDS+=("$word")
    done
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    local registered
    registered=$(complete -p -- "${COMP_WORDS[0]}" 2>/dev/null) || return 1
    local function=${registered#*-F }
    function=${function%% *}
    COMPREPLY=()
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" \
        "${COMP_WORDS[COMP_CWORD - 1]}" || return 1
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
# (vemra-launch's names --dir as the one the launcher gives, and takes not.)
for program in "${programs[@]}"; do
    named=$("$program" --help | grep -oE -- '--[a-z][a-z0-9-]*[a-z0-9]' | sort -u)
    [ "$program" = vemra-launch ] && named=$(grep -vx -- --dir <<<"$named")
    [ -n "$named" ] || fail "$program: no options in its --help"
    expect "$program --" "$named" "$(complete_line "$program --" | sort)"
    expect "$program after an option without a value" "$named" \
        "$(complete_line "$program --help --" | sort)"
done
expect "vemra-repeater -h" "-h" "$(complete_line "vemra-repeater -h")"
expect "Vemra --co" "--codepage" "$(complete_line "Vemra --co")"
expect "Vemra --language" $'en\nru' "$(complete_line "Vemra --language ")"

# Values: code pages, file and folder names, ports; nothing for a number or a text.
mkdir "$scratch/logs" "$scratch/empty"
: >"$scratch/run.log"
: >"$scratch/run.log.1"
: >"$scratch/run.log.2.gz"
: >"$scratch/readme.txt"
ln -s "$scratch/nowhere" "$scratch/COM7"
: >"$scratch/COM10"
: >"$scratch/COMMENTS"
for program in Vemra vemra-soak; do
    expect "$program --codepage" $'1251\n866\n437' "$(complete_line "$program --codepage ")"
    expect "$program --codepage 8" "866" "$(complete_line "$program --codepage 8")"
    expect "$program --codepage=" $'1251\n866\n437' "$(complete_line "$program --codepage=")"
    expect "$program --codepage=4" "437" "$(complete_line "$program --codepage=4")"
    expect "$program --log" "$(printf '%s\n' "$scratch"/{COM10,COM7,COMMENTS,empty,logs,readme.txt,run.log,run.log.1,run.log.2.gz})" \
        "$(complete_line "$program --log $scratch/" | sort)"
    expect "$program --capture" $'readme.txt\nrun.log\nrun.log.1\nrun.log.2.gz' \
        "$(complete_line "$program --capture $scratch/r" | sed 's|.*/||' | sort)"
    expect "$program --dir" "$scratch/empty"$'\n'"$scratch/logs" \
        "$(complete_line "$program --dir $scratch/" | sort)"
    expect "$program --expect" $'ERRORS=\nHELP=\nINFO=\nSETS=' \
        "$(complete_line "$program --expect " | sort)"
    expect "$program --expect I" "INFO=" "$(complete_line "$program --expect I")"
    expect "$program --expect INFO=" "" "$(complete_line "$program --expect INFO=")"
done

# The serial devices, in a /dev of the test's own: the machine's own are not looked at.
dev=$scratch/dev
mkdir -p "$dev/serial/by-id"
: >"$dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"
: >"$dev/ttyUSB0"
: >"$dev/ttyACM1"
: >"$dev/ttyS0"
_vemra_dev=$dev
devices="$dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"$'\n'"$dev/ttyUSB0"$'\n'"$dev/ttyACM1"
targets=$devices$'\nrfc2217://\nsocket://'

# vemra-soak --port opens a port: the COMn links really there, the devices, the port servers.
expect "vemra-soak --port in a folder of links" $'COM7\nCOM10\n'"$targets" \
    "$(complete_line "vemra-soak --dir $scratch --port ")"
expect "vemra-soak --port in a folder without links" "$targets" \
    "$(complete_line "vemra-soak --dir $scratch/empty --port ")"
expect "vemra-soak --port COM" $'COM7\nCOM10' "$(complete_line "vemra-soak --dir=$scratch --port COM")"
expect "vemra-soak --port r" "rfc2217://" "$(complete_line "vemra-soak --port r")"
expect "vemra-soak --port rfc2217:" "//" "$(complete_line "vemra-soak --port rfc2217:")"
expect "vemra-soak --port rfc2217://" "" "$(complete_line "vemra-soak --port rfc2217://")"
expect "vemra-soak --port s" "socket://" "$(complete_line "vemra-soak --port s")"
expect "vemra-soak --port PATH" $'readme.txt\nrun.log\nrun.log.1\nrun.log.2.gz' \
    "$(complete_line "vemra-soak --port $scratch/r" | sed 's|.*/||' | sort)"
# Vemra --map maps a port: the links there and the window's COM1 and COM2, then a target.
expect "Vemra --map" $'COM1=\nCOM2=\nCOM7=\nCOM10=' "$(complete_line "Vemra --dir $scratch --map ")"
expect "Vemra --map in a folder without links" $'COM1=\nCOM2=' \
    "$(complete_line "Vemra --dir $scratch/empty --map C")"
expect "Vemra --map COM2=" "$targets" "$(complete_line "Vemra --dir $scratch --map COM2=")"
expect "Vemra --map COM2=so" "socket://" "$(complete_line "Vemra --map COM2=so")"
expect "Vemra --map COM2=PATH" "$scratch/run.log.2.gz" \
    "$(complete_line "Vemra --map COM2=$scratch/run.log.2")"
expect "Vemra --map=COM2=s" "socket://" "$(complete_line "Vemra --map=COM2=s")"
# vemra-repeater --port makes ports: COM1, COM2 and the links there, in a list too.
expect "vemra-repeater --port" $'COM1\nCOM2\nCOM7\nCOM10' \
    "$(complete_line "vemra-repeater --dir $scratch --port ")"
expect "vemra-repeater --port a list" $'COM1,COM1\nCOM1,COM2' \
    "$(complete_line "vemra-repeater --dir $scratch/empty --port COM1,")"

expect "vemra-soak --send" $'ERRORS=\nHELP=\nINFO=\nSETS=' "$(complete_line "vemra-soak --send " | sort)"
expect "vemra-soak --send H" "HELP=" "$(complete_line "vemra-soak --send H")"
expect "vemra-soak --send=S" "SETS=" "$(complete_line "vemra-soak --send=S")"
expect "vemra-soak --send HELP=" "" "$(complete_line "vemra-soak --send HELP=")"
expect "vemra-soak --speed" "" "$(complete_line "vemra-soak --speed ")"
expect "vemra-soak --name=" "" "$(complete_line "vemra-soak --name=")"
expect "vemra-repeater --delay" "" "$(complete_line "vemra-repeater --delay ")"
expect "vemra-repeater --listen" $'rfc2217:\ntcp:' "$(complete_line "vemra-repeater --listen ")"
expect "vemra-repeater --listen t" "tcp:" "$(complete_line "vemra-repeater --listen t")"
expect "vemra-repeater --listen=r" "rfc2217:" "$(complete_line "vemra-repeater --listen=r")"
expect "vemra-repeater --listen rfc2217:" "" "$(complete_line "vemra-repeater --listen rfc2217:")"
expect "vemra-repeater --listen rfc2217:2" "" "$(complete_line "vemra-repeater --listen rfc2217:2")"
expect "vemra-repeater --garbage" $'endless\ntruncated\nstorm' \
    "$(complete_line "vemra-repeater --garbage ")"
expect "vemra-repeater --drop-after" "" "$(complete_line "vemra-repeater --drop-after ")"
# vemra-report reads logs (and rotated ones), found in folders; -o writes any file.
expect "vemra-report LOG" "$(printf '%s\n' "$scratch"/{dev,empty,logs,run.log,run.log.1})" \
    "$(complete_line "vemra-report $scratch/" | sort)"
expect "vemra-report LOG r" $'run.log\nrun.log.1' \
    "$(complete_line "vemra-report $scratch/r" | sed 's|.*/||' | sort)"
expect "vemra-report -o" $'readme.txt' \
    "$(complete_line "vemra-report $scratch/run.log -o $scratch/re" | sed 's|.*/||')"
expect "vemra-report -" "$(vemra-report --help | grep -oE -- ' -(-[a-z]+|[a-z])' | tr -d ' ' | sort -u)" \
    "$(complete_line "vemra-report $scratch/run.log -" | sort)"

# Typed with Tab into a real interactive bash, which loads the completion itself.
if ! command -v tmux >/dev/null; then
    fail "tmux is not installed (package tmux): the completion is not tried in a real bash"
else
    server=vemra-completion-$$
    cat >"$scratch/bashrc" <<RC
PS1='\$ '
HISTFILE=/dev/null
PATH=$PATH
XDG_DATA_DIRS=$XDG_DATA_DIRS
source /usr/share/bash-completion/bash_completion
_vemra_dev=$dev
RC
    tmux -L "$server" -f /dev/null new-session -d -x 200 -y 50 \
        "env -i HOME=$scratch TERM=xterm bash --noprofile --rcfile $scratch/bashrc -i"
    trap 'tmux -L "$server" kill-server 2>/dev/null; rm -rf "$scratch"' EXIT
    screen_of() { tmux -L "$server" capture-pane -p | sed -e 's/ *$//' -e '/^$/d'; }
    # an empty screen with its prompt
    prompt_alone() {
        local i
        for ((i = 0; i < 100; i++)); do
            [ "$(screen_of)" = '$' ] && return
            sleep 0.1
        done
        fail "bash gave no prompt: $(screen_of)"
    }
    clear_screen() {
        tmux -L "$server" send-keys C-c
        tmux -L "$server" send-keys clear Enter
        prompt_alone
    }
    # completed WHAT LINE EXPECTED: types LINE, Tab and a "%" (which shows whether bash put a
    # blank after what it completed), and waits up to 5 s for the line to read EXPECTED.
    completed() {
        local shown= i
        tmux -L "$server" send-keys -l "$2"
        tmux -L "$server" send-keys Tab
        tmux -L "$server" send-keys -l %
        for ((i = 0; i < 50; i++)); do
            shown=$(screen_of | tail -n 1)
            [ "$shown" = "\$ $3" ] && break
            sleep 0.1
        done
        expect "$1 (in a real bash)" "\$ $3" "$shown"
        clear_screen
    }
    # listed WHAT LINE WORDS...: types LINE and Tab twice, and waits up to 5 s for bash to list
    # the words WORDS between the line and the prompt it gives again.
    listed() {
        local what=$1 line=$2 shown= i
        shift 2
        local wanted
        wanted=$(printf '%s\n' "$@" | sort)
        tmux -L "$server" send-keys -l "$line"
        tmux -L "$server" send-keys Tab Tab
        for ((i = 0; i < 50; i++)); do
            shown=$(screen_of | sed -e '1d' -e '$d' | tr -s ' ' '\n' | sed '/^$/d' | sort)
            [ "$shown" = "$wanted" ] && break
            sleep 0.1
        done
        expect "$what (in a real bash)" "$wanted" "$shown"
        clear_screen
    }
    prompt_alone # the start files read: a key now would interrupt them
    completed "vemra-soak --send H" "vemra-soak --send H" "vemra-soak --send HELP=%"
    listed "vemra-soak --send" "vemra-soak --send " ERRORS= HELP= INFO= SETS=
    listed "vemra-soak --port in a folder without links" "vemra-soak --dir $scratch/empty --port " \
        $devices rfc2217:// socket://
    completed "vemra-soak --port r" "vemra-soak --port r" "vemra-soak --port rfc2217://%"
    completed "Vemra --map COM2=so" "Vemra --map COM2=so" "Vemra --map COM2=socket://%"
    completed "vemra-report LOG" "vemra-report $scratch/run.log." \
        "vemra-report $scratch/run.log.1 %"
    completed "vemra-report a folder" "vemra-report $scratch/lo" "vemra-report $scratch/logs/%"
fi

[ "$failed" -eq 0 ] && echo "completion: every case as expected"
exit "$failed"
