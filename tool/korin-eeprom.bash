# bash completion for korin-eeprom: its commands and options, the
# catalogue's codes, and the names of the backups restore takes.

# Offers each line of standard input that begins with $1, quoted for the
# command line. Never through compgen -W, which expands the words it is
# given: a backup named backup-$(cmd).bin would run cmd.
_korin_eeprom_offer() {
    local word quoted
    COMPREPLY=()
    while IFS= read -r word; do
        [[ $word == "$1"* ]] || continue
        printf -v quoted '%q' "$word"
        COMPREPLY+=("$quoted")
    done
}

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
            _korin_eeprom_offer "${cur^^}" < <("$tool" codes 2>/dev/null | awk 'NR > 1 { print $2 }' | sort -u)
            ;;
        restore)
            _korin_eeprom_offer "$cur" < <(echo latest
                "$tool" list-backups 2>/dev/null | awk 'NR > 1 { for (i = 1; i <= NF; i++) if ($i ~ /^backup-.*\.bin$/) print $i }')
            local file
            while IFS= read -r file; do COMPREPLY+=("$file"); done < <(compgen -f -- "$cur")
            ;;
        show|diff)
            COMPREPLY=($(compgen -f -- "$cur"))
            [ "$command" = diff ] && COMPREPLY+=($(compgen -W card -- "$cur"))
            ;;
    esac
}
complete -F _korin_eeprom korin-eeprom
