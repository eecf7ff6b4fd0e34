# SPDX-License-Identifier: MIT
# bash completion for ostrel(1): commands, options and their files and
# variables. Options end at the first record, so nothing is offered after it.

_ostrel() {
    local cur prev words cword split
    _init_completion -s || return

    if ((cword == 1)); then
        mapfile -t COMPREPLY < <(compgen -W 'encrypt decrypt rekey --help --version' -- "$cur")
        return
    fi

    local valued='-f|--field|-d|--delimiter|-k|--key-file|--key-fd|--key-env|--new-key-file|--new-key-fd|--new-key-env|-i|--input|-o|--output|-j|--jobs'
    local i
    for ((i = 2; i < cword; i++)); do
        # shellcheck disable=SC2053
        if [[ ${words[i]} == -- ]]; then
            return
        elif [[ ${words[i]} == @($valued) ]]; then
            ((i++))
        elif [[ ${words[i]} != -?* ]]; then
            return # a record: every word after it is one too
        fi
    done

    case $prev in
        -k | --key-file | --new-key-file | -i | --input | -o | --output)
            _filedir
            return
            ;;
        --key-env | --new-key-env)
            mapfile -t COMPREPLY < <(compgen -e -- "$cur")
            return
            ;;
        -f | --field | -d | --delimiter | --key-fd | --new-key-fd | -j | --jobs)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        local options='--null --field --delimiter --key-file --key-fd --key-env
                       --input --output --jobs --help --version'
        if [[ ${words[1]} == rekey ]]; then
            options+=' --new-key-file --new-key-fd --new-key-env'
        fi
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    fi
} &&
    complete -F _ostrel ostrel
