# Bash completion for ksconv: its options, drive assignments and image files.
_ksconv() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    local options="--drive --dir --keys --trace --report --ignore-checksum --double-step
        --single-step --inspect --json --device-drive --save-flux --help -h --version -V"
    # Bash splits "L=PATH" at '=' (COMP_WORDBREAKS): complete the path then.
    if [[ $prev == = && $COMP_CWORD -ge 3 ]]; then
        case ${COMP_WORDS[COMP_CWORD-3]} in
            --dir)
                COMPREPLY=($(compgen -d -- "$cur"))
                return 0
                ;;
            --drive)
                COMPREPLY=($(compgen -f -- "$cur"))
                return 0
                ;;
        esac
    fi
    case $prev in
        --keys)
            return 0
            ;;
        --report | --save-flux)
            COMPREPLY=($(compgen -f -- "$cur"))
            return 0
            ;;
        --device-drive)
            COMPREPLY=($(compgen -W "A B 0 1 2 3" -- "$cur"))
            return 0
            ;;
        --drive | --dir)
            # L=PATH: complete the path after the letter and '='.
            if [[ $cur == ?=* ]]; then
                local letter=${cur:0:2}
                if [[ $prev == --dir ]]; then
                    COMPREPLY=($(compgen -d -P "$letter" -- "${cur:2}"))
                else
                    COMPREPLY=($(compgen -f -P "$letter" -- "${cur:2}"))
                fi
            fi
            return 0
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _ksconv ksconv
