# Bash completion for velmorantix: commands, each command's options, and
# file names where an option takes a file. Installed as
# share/bash-completion/completions/velmorantix.

_velmorantix() {
    local cur prev command="" i
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}

    # The command is the first word after the program that is no option
    # (skipping --plugin's argument).
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        --plugin) ((i++)) ;;
        -*) ;;
        *)
            command=${COMP_WORDS[i]}
            break
            ;;
        esac
    done

    case $prev in
    --plugin | -o | --output | --key-file)
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    --key-env)
        COMPREPLY=($(compgen -e -- "$cur"))
        return
        ;;
    --key-hex | --key-fd | -w | --wrap | --threads)
        COMPREPLY=()
        return
        ;;
    esac

    local key="--key-file --key-fd --key-env --key-hex --empty-key"
    local options
    case $command in
    "") options="encrypt decrypt base64 info --plugin --version --help -h" ;;
    encrypt) options="--output -o --base64 -a --wrap -w --threads --progress --no-progress --help $key" ;;
    decrypt) options="--output -o --base64 -a --lenient --keep-padding --threads --progress --no-progress --help $key" ;;
    base64) options="--decode -d --lenient --wrap -w --output -o --progress --no-progress --help" ;;
    info) options="--help" ;;
    esac
    if [[ -n $command && $cur != -* ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    fi
}
complete -F _velmorantix velmorantix
