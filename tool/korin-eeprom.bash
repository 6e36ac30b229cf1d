# bash completion for korin-eeprom: its commands and options, the
# catalogue's codes, and the names of the backups restore takes.

_korin_eeprom() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local globals="--emulated --real-card --bus --json --version --help"
    local commands="codes show read diff restore list-backups detect program"

    case $prev in
        --bus)
            # Adapters by number, as i2cdetect -l lists them.
            local buses=() dev
            for dev in /sys/bus/i2c/devices/i2c-*; do
                [ -e "$dev" ] && buses+=("${dev##*/i2c-}")
            done
            COMPREPLY=($(compgen -W "${buses[*]}" -- "$cur"))
            return
            ;;
        -o|--output)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
    esac

    # The command is the first word that is neither an option nor the
    # value of --bus.
    local i command=
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --bus) ((i++)) ;;
            -*) ;;
            *) command=${words[i]}; break ;;
        esac
    done

    if [ -z "$command" ]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$globals" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    local own=
    case $command in
        read) own="-o --output --force" ;;
        restore|program) own="--yes" ;;
    esac
    [ "$command" = program ] && own="$own --row"
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$globals $own" -- "$cur"))
        return
    fi

    local tool=${words[0]}
    case $command in
        codes|program)
            # The codes as the tool lists them: the second column.
            local codes
            codes=$("$tool" codes 2>/dev/null | awk 'NR > 1 { print $2 }' | sort -u)
            COMPREPLY=($(compgen -W "$codes" -- "${cur^^}"))
            ;;
        restore)
            local names
            names=$("$tool" list-backups 2>/dev/null | awk 'NR > 1 { for (i = 1; i <= NF; i++) if ($i ~ /^backup-.*\.bin$/) print $i }')
            COMPREPLY=($(compgen -W "latest $names" -- "$cur") $(compgen -f -- "$cur"))
            ;;
        show|diff)
            COMPREPLY=($(compgen -f -- "$cur"))
            [ "$command" = diff ] && COMPREPLY+=($(compgen -W card -- "$cur"))
            ;;
    esac
}
complete -F _korin_eeprom korin-eeprom
