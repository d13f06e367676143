#!/bin/sh
# readme-txt.sh README.md: the user's guide of README.md (from "# User's guide"
# up to the next top-level heading) as plain text on standard output: no Markdown
# marks, headings underlined, code blocks indented, table rule lines dropped.
# Line ends are left to the caller.
set -eu
awk '
/^# User.s guide/ { on = 1 }
!on { next }
/^```/ { code = !code; next }
code { print "    " $0; next }
/^# / && !/^# User.s guide/ { exit }
{
    line = $0
    sub(/^> ?/, "", line)
    if (line ~ /^\|[-| :]+\|$/) next               # a table rule
    if (line ~ /^\|/) {                             # a table row
        sub(/^\| */, "", line); sub(/ *\|$/, "", line)
        gsub(/ *\| */, "  |  ", line)
    }
    while (match(line, /\[[^]]*\]\([^)]*\)/)) {     # a link: its text (and address)
        m = substr(line, RSTART, RLENGTH)
        p = index(m, "](")
        text = substr(m, 2, p - 2)
        url = substr(m, p + 2, length(m) - p - 2)
        if (substr(url, 1, 1) != "#") text = text " (" url ")"
        line = substr(line, 1, RSTART - 1) text substr(line, RSTART + RLENGTH)
    }
    gsub(/\*\*/, "", line)
    gsub(/`/, "", line)
    if (line ~ /^#+ /) {
        level = index(line, " ") - 1
        title = substr(line, level + 2)
        print title
        rule = ""
        for (i = 0; i < length(title); i++) rule = rule (level == 1 ? "=" : "-")
        print rule
        next
    }
    print line
}
' "$1"
