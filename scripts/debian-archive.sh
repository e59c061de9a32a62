# The Debian archive this machine's apt already uses, read from its configuration (sourced by the
# scripts that fetch from it: nothing here names an archive host).
#
#   debian_archive_uri        the URI whose entry serves this machine's own release (its main
#                             suite, not its security suite), as deb822 or one-line sources give it
#   debian_archive_keyring    that entry's Signed-By keyring, or nothing where apt's trusted
#                             keyrings apply
#   debian_release_codename   this machine's release: bookworm, trixie, ...
#   debian_release_number     12, 13, ...

debian_release_codename() { (. /etc/os-release && echo "$VERSION_CODENAME"); }
debian_release_number() { (. /etc/os-release && echo "$VERSION_ID"); }

# Prints "URI<TAB>KEYRING" for every deb entry of the configured sources that lists suite $1.
debian_archive_entries() {
    local suite=$1 file
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -e "$file" ] || continue
        # deb822: paragraphs of "Field: value" lines; Enabled: no turns one off. A keyring given
        # inline (continuation lines) is not a file apt can be pointed at: then none is named.
        awk -v suite="$suite" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && enabled != "no")
                    for (i = split(suites, s, " "); i > 0; --i)
                        if (s[i] == suite)
                            for (j = split(uris, u, " "); j > 0; --j) print u[j] "\t" keyring
                types = suites = uris = keyring = enabled = ""
            }
            /^[ \t]*$/ { flush(); next }
            /^#/ || /^[ \t]/ { next }
            {
                field = tolower($1); sub(/:$/, "", field); $1 = ""; sub(/^ /, "")
                if (field == "types") types = $0
                else if (field == "suites") suites = $0
                else if (field == "uris") uris = $0
                else if (field == "signed-by" && $0 ~ /^\//) keyring = $0
                else if (field == "enabled") enabled = tolower($0)
            }
            END { flush() }' "$file"
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -e "$file" ] || continue
        # One-line form: deb [options] URI SUITE COMPONENTS...
        awk -v suite="$suite" '
            $1 != "deb" { next }
            {
                keyring = ""; n = 2
                if ($2 ~ /^\[/) {
                    for (; n <= NF; ++n) {
                        if ($n ~ /^\[?signed-by=/) { keyring = $n; sub(/^\[?signed-by=/, "", keyring); sub(/\]$/, "", keyring) }
                        if ($n ~ /\]$/) { ++n; break }
                    }
                }
                if ($(n + 1) == suite) print $n "\t" keyring
            }' "$file"
    done
}

debian_archive_uri() {
    debian_archive_entries "$(debian_release_codename)" | head -n1 | cut -f1
}

debian_archive_keyring() {
    debian_archive_entries "$(debian_release_codename)" | head -n1 | cut -f2
}
