# SPDX-License-Identifier: MIT
# bash completion for ostrel(1): commands, options and their files and
# variables. Options end at the first record, so nothing is offered after it.

_ostrel() {
    local cur prev words cword split
    _init_completion -s || return

    if ((cword == 1)); then
        mapfile -t COMPREPLY < <(compgen -W 'encrypt decrypt rekey census key-check keygen --help --version' -- "$cur")
        return
    fi

    local valued='-f|--field|-d|--delimiter|-k|--key-file|--key-fd|--key-env|--key-check|--new-key-file|--new-key-fd|--new-key-env|--new-key-check|--also-key-file|--also-key-fd|--also-key-env|--also-key-check|--texts|-i|--input|-o|--output|-j|--jobs|--max-failures'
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
        -k | --key-file | --new-key-file | --also-key-file | -i | --input | -o | --output)
            _filedir
            return
            ;;
        --key-env | --new-key-env | --also-key-env)
            mapfile -t COMPREPLY < <(compgen -e -- "$cur")
            return
            ;;
        --texts)
            mapfile -t COMPREPLY < <(compgen -W 'any utf8 printable' -- "$cur")
            return
            ;;
        -f | --field | -d | --delimiter | --key-fd | --new-key-fd | --also-key-fd | -j | --jobs | \
            --key-check | --new-key-check | --also-key-check | --max-failures)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        local records='--null --crlf --field --delimiter --input --output --jobs --texts'
        local keys='--key-file --key-fd --key-env --key-check'
        local new_keys='--new-key-file --new-key-fd --new-key-env --new-key-check'
        local also_keys='--also-key-file --also-key-fd --also-key-env --also-key-check'
        local always='--quiet --help --version'
        local options
        case ${words[1]} in
            encrypt) options="$records --max-failures $keys $always" ;;
            decrypt) options="$records --max-failures $keys $also_keys $always" ;;
            rekey) options="$records --max-failures --mixed $keys $new_keys $also_keys $always" ;;
            census) options="$records --per-record $keys $new_keys $also_keys $always" ;;
            key-check) options="$keys $new_keys $also_keys $always" ;;
            keygen) options="--output $always" ;;
            *) return ;;
        esac
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    fi
} &&
    complete -F _ostrel ostrel
