# Bash completion for Vemra, vemra-launch, vemra-soak, vemra-repeater and vemra-report. Installed as
# share/bash-completion/completions/Vemra, with the other names linked to it; bash-completion
# loads it and lends it its word splitting.
#
# The options and their values come from the program's own --help, read once per program and
# shell, so they follow the program as it changes. An option line there, "  --name VALUE  text"
# or "  -x, --name VALUE  text", gives the option and what its value completes to:
#   FILE            file names                DIR            folder names
#   LOG             session logs (*.log, *.log.N) and folders
#   COMn            a port to open: the COMn links really in --dir (or beside the program)
#   COMn[,COMm...]  ports to make: COM1, COM2 and the COMn links there, after a comma too
#   COMn=TARGET     a port to map: those links, COM1 and COM2, then "=" and a TARGET
#   DEVICE          /dev/serial/by-id/..., /dev/ttyUSB*, /dev/ttyACM*; a path once one is typed
#   TARGET          a DEVICE, or a port server's SCHEME:// for each SCHEME://HOST:PORT the help
#                   names (rfc2217://, socket://; the host is not completed)
#   NAME=VALUE      the commands the help names as "NAME (INFO, ERRORS, SETS and HELP)", each
#                   with its "="; what follows is not completed
#   a|b|c           its words, such as 1251|866|437 (an upper-case word there stands for one of
#                   the above, or for a value of its own, which is not completed)
#   word:VALUE      its word and the colon, such as rfc2217:PORT|tcp:PORT for vemra-repeater's
#                   --listen; what follows the colon is not completed
# A value that stands for a number, a time or a text (N, SECONDS, TIME, TEXT) completes to
# nothing. A program whose usage line takes files ("Usage: vemra-report LOG... -o ...")
# completes them where no option's value is wanted, and its options after a "-".

# Where the serial devices are looked for (the tests lay out a folder of their own).
_vemra_dev=${_vemra_dev:-/dev}

# Prints "OPTION VALUE" (VALUE "-" for none) for each option the program's --help lists, then
# "@files KIND" for the files its usage line takes, "@names NAME..." for the commands it names and
# "@schemes SCHEME://..." for the kinds of target it names.
_vemra_read_options() {
    local program=$1 line schemes=() rest
    local pattern='^ {1,8}(-[A-Za-z], )?(--[A-Za-z0-9][A-Za-z0-9-]*)( ([^ ]+))?( {2,}|$)'
    local names='NAME \(([A-Z]+(, [A-Z]+)*( and [A-Z]+)?)\)'
    local scheme='([a-z][a-z0-9+.-]*://)HOST:PORT'
    while IFS= read -r line; do
        [[ $line =~ ^Usage:\ [^\ ]+\ ([A-Z]+)\.\.\. ]] && printf '@files %s\n' "${BASH_REMATCH[1]}"
        if [[ $line =~ $names ]]; then
            local listed=${BASH_REMATCH[1]//,/}
            printf '@names %s\n' "${listed// and / }"
        fi
        rest=$line
        while [[ $rest =~ $scheme ]]; do
            [[ " ${schemes[*]} " == *" ${BASH_REMATCH[1]} "* ]] || schemes+=("${BASH_REMATCH[1]}")
            rest=${rest#*"${BASH_REMATCH[0]}"}
        done
        [[ $line =~ $pattern ]] || continue
        local value=${BASH_REMATCH[4]:--}
        [ -n "${BASH_REMATCH[1]}" ] && printf '%s %s\n' "${BASH_REMATCH[1]%, }" "$value"
        printf '%s %s\n' "${BASH_REMATCH[2]}" "$value"
    done < <("$program" --help 2>/dev/null)
    [ ${#schemes[@]} -gt 0 ] && printf '@schemes %s\n' "${schemes[*]}"
}

# The names of the COMn links in FOLDER, in number order.
_vemra_links() {
    local path
    for path in "$1"/COM[0-9]*; do
        [[ ${path##*/} =~ ^COM[0-9]+$ ]] && { [ -e "$path" ] || [ -L "$path" ]; } &&
            printf '%s\n' "${path##*/}"
    done | sort -V
}

# The serial devices there are.
_vemra_devices() {
    local path
    for path in "$_vemra_dev"/serial/by-id/* "$_vemra_dev"/ttyUSB* "$_vemra_dev"/ttyACM*; do
        [ -e "$path" ] && printf '%s\n' "$path"
    done
}

_vemra() {
    local cur prev words cword
    # "=" and ":" stay inside the words: --map COM2=/dev/ttyUSB0 is one value
    _get_comp_words_by_ref -n =: cur prev words cword || return 0
    COMPREPLY=()

    local program=${words[0]}
    [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
    [[ $program == */* ]] || program=$(type -P -- "$program")
    [ -n "$program" ] && [ -x "$program" ] || return 0

    declare -gA _vemra_options_of
    local key
    key=$(readlink -f -- "$program")
    if [ -z "${_vemra_options_of[$key]+set}" ]; then
        _vemra_options_of[$key]=$(_vemra_read_options "$program")
    fi
    local -A value_of=()
    local option value names= schemes=
    while read -r option value; do
        case $option in
            "") ;;
            @names) names=$value ;;
            @schemes) schemes=$value ;;
            *) value_of[$option]=$value ;;
        esac
    done <<<"${_vemra_options_of[$key]}"
    local files=${value_of[@files]:-}
    unset 'value_of[@files]'

    # The option whose value this is (--name VALUE or --name=VALUE), and the value so far.
    if [[ $cur == --*=* ]]; then
        option=${cur%%=*}
        value=${cur#*=}
    else
        option=$prev
        value=$cur
    fi
    local wanted=${value_of[$option]:-}
    if [[ $cur == --*=* ]] && { [ -z "$wanted" ] || [ "$wanted" = - ]; }; then
        return 0
    fi
    if [ -n "$files" ] && [[ $value != -* ]] && { [ -z "$wanted" ] || [ "$wanted" = - ]; }; then
        wanted=$files
    fi
    if [ -z "$wanted" ] || [ "$wanted" = - ]; then
        mapfile -t COMPREPLY < <(compgen -W "${!value_of[*]}" -- "$cur" | sort)
        return 0
    fi

    # the folder of the COMn links: --dir DIR on the line, or the program's own
    local folder i
    folder=$(dirname -- "$key")
    for ((i = 1; i < cword; i++)); do
        if [ "${words[i]}" = --dir ] && ((i + 1 < cword)); then
            folder=${words[i + 1]}
            [[ $folder == "~/"* ]] && folder=$HOME/${folder#"~/"}
        elif [[ ${words[i]} == --dir=* ]]; then
            folder=${words[i]#--dir=}
        fi
    done

    local -a replies=()
    local head= tail=$value # a list or a pair: what comes before the part completed
    local kind word
    local -a alternatives
    IFS='|' read -r -a alternatives <<<"$wanted"
    for word in "${alternatives[@]}"; do
        case $word in
            FILE) kind=file ;;
            DIR) kind=dir ;;
            LOG) kind=log ;;
            COMn) kind=link ;;
            COMn\[,*) kind=ports ;;
            COMn=*) kind=map ;;
            DEVICE) kind=device ;;
            TARGET) kind=target ;;
            NAME=*) kind=names ;;
            [a-z0-9]*:[A-Z]*) kind=prefix ;;
            *[A-Z]*) kind=none ;;
            *) kind=word ;;
        esac
        if [ "$kind" = map ]; then
            if [[ $value == *=* ]]; then
                head=${value%%=*}=
                tail=${value#*=}
                kind=target
            else
                mapfile -t -O ${#replies[@]} replies < <({ printf '%s\n' COM1 COM2; _vemra_links "$folder"; } |
                    sort -u -V | sed 's/$/=/')
                continue
            fi
        fi
        case $kind in
            file)
                compopt -o filenames 2>/dev/null
                mapfile -t -O ${#replies[@]} replies < <(compgen -f -- "$value")
                ;;
            dir)
                compopt -o filenames 2>/dev/null
                mapfile -t -O ${#replies[@]} replies < <(compgen -d -- "$value")
                ;;
            log)
                compopt -o filenames 2>/dev/null
                mapfile -t -O ${#replies[@]} replies < <(compgen -d -- "$value"
                    compgen -f -X '!*.log' -- "$value"
                    compgen -f -X '!*.log.+([0-9])' -- "$value")
                ;;
            link)
                mapfile -t -O ${#replies[@]} replies < <(_vemra_links "$folder")
                ;;
            ports)
                if [[ $value == *,* ]]; then
                    head=${value%,*},
                    tail=${value##*,}
                fi
                mapfile -t -O ${#replies[@]} replies < <({ printf '%s\n' COM1 COM2; _vemra_links "$folder"; } |
                    sort -u -V)
                ;;
            device | target)
                if [[ $tail == [/.~]* ]]; then
                    compopt -o filenames 2>/dev/null
                    mapfile -t -O ${#replies[@]} replies < <(compgen -f -- "$tail")
                else
                    mapfile -t -O ${#replies[@]} replies < <(_vemra_devices)
                    # the schemes are words without blanks, split here
                    [ "$kind" = target ] && replies+=($schemes)
                fi
                ;;
            names)
                [[ $value == *=* ]] && return 0
                local name
                for name in $names; do
                    replies+=("$name=")
                done
                ;;
            word)
                replies+=("$word")
                ;;
            prefix)
                replies+=("${word%%:*}:")
                ;;
        esac
    done

    # Those that go on from what is typed, as bash is to write them: from the start of its own
    # word, which begins after the last "=" or ":".
    local own=${COMP_WORDS[COMP_CWORD]}
    [[ $own == [=:] ]] && own=
    # A prefix typed in full ("rfc2217://", "tcp:") is not offered again: what follows it is not
    # completed.
    local typed=$head$tail skip reply
    skip=$((${#value} - ${#own}))
    ((skip < 0)) && skip=0
    local -A offered=()
    for reply in "${replies[@]}"; do
        reply=$head$reply
        [[ $reply == "$typed"* ]] || continue
        [[ $reply == "$typed" && $reply == *[=:/] ]] && continue
        [ -n "${offered[$reply]+set}" ] && continue
        offered[$reply]=1
        COMPREPLY+=("${reply:skip}")
        [[ $reply == *[=:/] ]] && compopt -o nospace 2>/dev/null
    done
    return 0
}

complete -F _vemra Vemra vemra-launch vemra-soak vemra-repeater vemra-report
