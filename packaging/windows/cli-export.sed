# docs/cli-export.md as the Windows zip ships it: its commands as typed at
# Command Prompt, and its outputs as the Windows programs print them. The
# section on checking the format description is left out: it runs the
# source tree's tests. scripts/windows-zip.sh refuses a result that still
# holds a shell's command.
/^### Checking the format description$/,/^### The way back$/{
    /^### The way back$/!d
}
/^ *```/,/^ *```/{
    s/^\( *\)```sh$/\1```/
    s/^\$ tolvane-extract /> tolvane-extract.exe /
    s|examples/|examples\\|g
    s|written to out/$|written to out\\|
    s|written to out/\([a-z]*\)/$|written to out\\\1\\|
    # cmd has no head: the whole file, of which the first lines are shown.
    /^\$ head -3 out\/00\.csv$/{
        s||> type out\\00.csv|
        n
        n
        n
        a\
...
    }
    /^\$ head -4 out\/sections\.json$/{
        s||> type out\\sections.json|
        n
        n
        n
        n
        a\
...
    }
    /^\$ head -2 sample\.jsonl$/{
        s||> type sample.jsonl|
        n
        n
        a\
...
    }
    s|^\$ cat \(examples\\sample\.usedcar\) \| tolvane-extract \(.*\) -$|> tolvane-extract.exe \2 - < \1|
    # What other programs read from standard output, kept in files for them.
    s/^\(tolvane-extract\) \(-o - --format jsonl examples\\sample\.usedcar\) | jq .*/\1.exe \2 > sample.jsonl/
    s/^\(tolvane-extract\) \(-q -o - --format csv examples\\sample\.usedcar\) | python3 .*/\1.exe \2 > sample.csv/
    # One program's output into the other's standard input, as cmd pipes it.
    /^\( *\)tolvane-extract \(.*\) | jq .* |$/{
        N
        s/^\( *\)tolvane-extract \(-q -o - --format jsonl cars\.usedcar\) | jq .* |\n *tolvane-pack \(.*\)$/\1tolvane-extract.exe \2 | tolvane-pack.exe \3/
    }
}
