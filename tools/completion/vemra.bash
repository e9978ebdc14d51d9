# Bash completion for Vemra, vemra-launch, vemra-soak, vemra-repeater and vemra-report. Installed as
# share/bash-completion/completions/Vemra, with the other names linked to it.
#
# The options and their values come from the program's own --help, read once per program and
# shell, so they follow the program as it changes. An option line there, "  --name VALUE  text"
# or "  -x, --name VALUE  text", gives the option and what its value completes to:
#   FILE          file names              DIR          folder names
#   COMn...       the COMn links in --dir, or beside the program, and COM1, COM2 (after a
#                 comma for a list such as COMn[,COMm...])
#   DEVICE        device paths: /dev/serial/by-id/..., /dev/ttyUSB*, /dev/ttyACM*, any path
#   a|b|c         its words, such as 1251|866|437 (an upper-case word there stands for one of
#                 the above, or for a value of its own, which is not completed)
#   word:VALUE    its word and the colon, such as rfc2217:PORT|tcp:PORT for vemra-repeater's
#                 --listen; what follows the colon is not completed
# A value that stands for a number, a time or a text (N, SECONDS, TIME, NAME=PAUSE) completes
# to nothing. A program whose usage line takes files ("Usage: vemra-report LOG... -o ...")
# completes file names where no option's value is wanted, and its options after a "-".

# Prints "OPTION VALUE" (VALUE "-" for none) for each option the program's --help lists.
_vemra_read_options() {
    local program=$1 line
    local pattern='^ {1,8}(-[A-Za-z], )?(--[A-Za-z0-9][A-Za-z0-9-]*)( ([^ ]+))?( {2,}|$)'
    while IFS= read -r line; do
        [[ $line =~ ^Usage:\ [^\ ]+\ [A-Z]+\.\.\. ]] && printf '%s %s\n' @files FILE
        [[ $line =~ $pattern ]] || continue
        local value=${BASH_REMATCH[4]:--}
        [ -n "${BASH_REMATCH[1]}" ] && printf '%s %s\n' "${BASH_REMATCH[1]%, }" "$value"
        printf '%s %s\n' "${BASH_REMATCH[2]}" "$value"
    done < <("$program" --help 2>/dev/null)
}

# The COMn names to offer: the links in FOLDER and COM1, COM2.
_vemra_port_names() {
    local folder=$1 path
    {
        printf '%s\n' COM1 COM2
        for path in "$folder"/COM[0-9]*; do
            [ -e "$path" ] || [ -L "$path" ] && printf '%s\n' "${path##*/}"
        done
    } | sort -u -V
}

_vemra() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # --name=VALUE: bash splits it at "=", so VALUE follows a word "="
    if [ "$prev" = "=" ] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    COMPREPLY=()
    # word:VALUE: bash splits it at ":" too; the part after the colon (a port) is not completed
    if [ "$cur" = ":" ] || [ "$prev" = ":" ]; then
        return 0
    fi

    local program=${COMP_WORDS[0]}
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
    local option value
    while read -r option value; do
        [ -n "$option" ] && value_of[$option]=$value
    done <<<"${_vemra_options_of[$key]}"

    local wanted=${value_of[$prev]:-}
    if [ -n "${value_of[@files]:-}" ] && [[ $cur != -* ]] && { [ -z "$wanted" ] || [ "$wanted" = "-" ]; }; then
        wanted=FILE
    fi
    unset 'value_of[@files]'
    if [ -z "$wanted" ] || [ "$wanted" = "-" ]; then
        mapfile -t COMPREPLY < <(compgen -W "${!value_of[*]}" -- "$cur" | sort)
        return 0
    fi

    # the folder of the COMn links: --dir DIR on the line, or the program's own
    local folder i
    folder=$(dirname -- "$key")
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [ "${COMP_WORDS[i]}" = --dir ] && ((i + 1 < COMP_CWORD)); then
            folder=${COMP_WORDS[i + 1]}
            [[ $folder == "~/"* ]] && folder=$HOME/${folder#"~/"}
        fi
    done

    local -a replies=()
    local word kind
    local -a alternatives
    IFS='|' read -r -a alternatives <<<"$wanted"
    for word in "${alternatives[@]}"; do
        case $word in
            FILE) kind=file ;;
            DIR) kind=dir ;;
            COMn*) kind=port ;;
            DEVICE) kind=device ;;
            [a-z0-9]*:[A-Z]*) kind=prefix ;;
            *[A-Z]*) kind=none ;;
            *) kind=word ;;
        esac
        case $kind in
            file)
                compopt -o filenames 2>/dev/null
                mapfile -t -O ${#replies[@]} replies < <(compgen -f -- "$cur")
                ;;
            dir)
                compopt -o filenames 2>/dev/null
                mapfile -t -O ${#replies[@]} replies < <(compgen -d -- "$cur")
                ;;
            port)
                local head= tail=$cur
                if [[ $word == *"[,"* ]] && [[ $cur == *,* ]]; then
                    head=${cur%,*},
                    tail=${cur##*,}
                fi
                local name
                while IFS= read -r name; do
                    [[ $name == "$tail"* ]] && replies+=("$head$name")
                done < <(_vemra_port_names "$folder")
                ;;
            device)
                if [[ $cur == [/.~]* ]]; then
                    compopt -o filenames 2>/dev/null
                    mapfile -t -O ${#replies[@]} replies < <(compgen -f -- "$cur")
                else
                    local path
                    for path in /dev/serial/by-id/* /dev/ttyUSB* /dev/ttyACM*; do
                        [ -e "$path" ] && [[ $path == "$cur"* ]] && replies+=("$path")
                    done
                fi
                ;;
            word)
                [[ $word == "$cur"* ]] && replies+=("$word")
                ;;
            prefix)
                compopt -o nospace 2>/dev/null
                [[ ${word%%:*}: == "$cur"* ]] && replies+=("${word%%:*}:")
                ;;
        esac
    done
    COMPREPLY=("${replies[@]}")
    return 0
}

complete -F _vemra Vemra vemra-launch vemra-soak vemra-repeater vemra-report
