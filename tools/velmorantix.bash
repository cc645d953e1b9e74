# Bash completion for velmorantix: commands, each command's options, and
# file names where an option takes a file (also as --option=VALUE). Installed
# as share/bash-completion/completions/velmorantix.

# File names matching $cur into COMPREPLY, each one whole even with spaces
# in it: bash-completion's _filedir where it is loaded, else compgen read
# line by line, on the word as typed without its quoting (my\ k, 'my k).
_velmorantix_files() {
    if declare -F _filedir >/dev/null; then
        _filedir
        return
    fi
    local word="" i=0
    [[ $cur == [\"\']* ]] && i=1
    for (( ; i < ${#cur}; i++)); do
        [[ ${cur:i:1} == \\ ]] && ((i++))
        word+=${cur:i:1}
    done
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$word")
}

# Completes the value of option $1 from $cur; fails for an option that
# takes no value.
_velmorantix_value() {
    case $1 in
    --plugin | -o | --output | --key-file | -[!-]*o)
        _velmorantix_files
        ;;
    --key-env)
        mapfile -t COMPREPLY < <(compgen -e -- "$cur")
        ;;
    --key-hex | --key-fd | -w | --wrap | -[!-]*w | --threads)
        COMPREPLY=()
        ;;
    *)
        return 1
        ;;
    esac
}

_velmorantix() {
    local cur prev command="" i
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # --option=VALUE: bash splits the word at "=" (as "--option" "=" VALUE)
    # where COMP_WORDBREAKS holds "=", as it does by default; elsewhere it
    # comes whole, and the completions keep "--option=" in front.
    if [[ $cur == --*=* ]]; then
        local option=${cur%%=*}
        cur=${cur#*=}
        if _velmorantix_value "$option"; then
            COMPREPLY=("${COMPREPLY[@]/#/$option=}")
        fi
        return
    fi
    if [[ $cur == = ]]; then
        cur=""
        _velmorantix_value "$prev"
        return
    fi
    if [[ $prev == = ]] && ((COMP_CWORD >= 2)); then
        _velmorantix_value "${COMP_WORDS[COMP_CWORD - 2]}"
        return
    fi

    # The command is the first word after the program that is no option
    # (skipping --plugin's value, and "help" before a command's name).
    local ended=""
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        --plugin)
            [[ ${COMP_WORDS[i + 1]} == = ]] && ((i++))
            ((i++))
            ;;
        -* | = | help) ;;
        *)
            command=${COMP_WORDS[i]}
            break
            ;;
        esac
    done
    for ((i++; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && ended=1
    done

    if [[ -z $ended ]] && _velmorantix_value "$prev"; then
        return
    fi

    local key="--key-file --key-fd --key-env --key-hex --empty-key"
    local global="--plugin --help"
    local options
    case $command in
    "") options="encrypt decrypt base64 info keygen --plugin --version --help -h" ;;
    encrypt) options="--output -o --base64 -a --wrap -w --lines --threads --progress --no-progress $key $global" ;;
    decrypt) options="--output -o --base64 -a --lenient --keep-padding --lines --threads --progress --no-progress $key $global" ;;
    base64) options="--decode -d --lenient --wrap -w --lines --threads --output -o --progress --no-progress $global" ;;
    info) options="$global" ;;
    keygen) options="--output -o --single --force $global" ;;
    *) return ;;
    esac
    if [[ -n $ended || ($cur != -* && $command =~ ^(encrypt|decrypt|base64)$) ]]; then
        _velmorantix_files
    else
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    fi
}
complete -F _velmorantix velmorantix
