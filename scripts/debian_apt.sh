# Sourced by scripts/dev.sh and scripts/windows-deps.sh: apt configurations of
# the project's own, which read the machine's own Debian archive (or the
# mirror it is set up with) without touching the system's sources, lists or
# installed packages.

# The address of the machine's own Debian archive and the keyring it is
# checked with (empty when the source names none): the first enabled "deb"
# source for the installed release's suite, from /etc/apt/sources.list and
# sources.list.d/*.list (one line each) or sources.list.d/*.sources (deb822).
debian_archive() {
  local codename="" f
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 0
  local lists=() stanzas=()
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && lists+=("$f"); done
  for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && stanzas+=("$f"); done
  {
    if [ ${#lists[@]} -gt 0 ]; then
      awk -v suite="$codename" '
        $1 == "deb" {
          key = ""; i = 2
          if ($2 ~ /^\[/) {
            for (; i <= NF; i++) {
              if ($i ~ /^\[?signed-by=/) { key = $i; sub(/^\[?signed-by=/, "", key); sub(/\]$/, "", key) }
              if ($i ~ /\]$/) { i++; break }
            }
          }
          if ($(i + 1) == suite) { print $i, (key ~ /^\// ? key : ""); exit }
        }' "${lists[@]}"
    fi
    if [ ${#stanzas[@]} -gt 0 ]; then
      awk -v suite="$codename" '
        function flush() {
          if (!found && types ~ /(^| )deb( |$)/ && enabled != "no" && (" " suites " ") ~ (" " suite " ") && uris != "") {
            split(uris, u, " "); print u[1], (key ~ /^\// ? key : ""); found = 1
          }
          types = ""; uris = ""; suites = ""; key = ""; enabled = ""
        }
        FNR == 1 { flush() }
        /^[ \t]*#/ { next }
        /^[ \t]*$/ { flush(); next }
        /^[^ \t]/ {
          field = tolower($1); sub(/:$/, "", field); value = $0; sub(/^[^:]*:[ \t]*/, "", value)
          if (field == "types") types = value
          else if (field == "uris") uris = value
          else if (field == "suites") suites = value
          else if (field == "signed-by") key = value
          else if (field == "enabled") enabled = tolower(value)
        }
        END { flush() }' "${stanzas[@]}"
    fi
  } | head -n1
}

# private_apt <folder> <line>: an apt configuration kept in <folder> whose
# only source is <line> with "ARCHIVE" and "KEYRING" replaced by the machine's
# archive and its keyring, e.g. "deb-src [signed-by=KEYRING] ARCHIVE bookworm
# main". Sets APT_OPTS to the options that select it; its lists are fetched
# once, by the first apt_update after the folder is made.
private_apt() {
  local dir=$1 line=$2 archive="" keyring=""
  read -r archive keyring < <(debian_archive) || true
  if [ -z "$archive" ]; then
    echo "No Debian source for this release in /etc/apt to fetch from" >&2
    exit 1
  fi
  keyring=${keyring:-/usr/share/keyrings/debian-archive-keyring.gpg}
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/parts" "$dir/prefs"
  line=${line//ARCHIVE/$archive}
  echo "${line//KEYRING/$keyring}" >"$dir/sources.list.new"
  # A changed source (another mirror, another release) starts the lists anew.
  if ! cmp -s "$dir/sources.list.new" "$dir/sources.list"; then
    rm -f "$dir/lists/"*_* "$dir/updated"
    mv "$dir/sources.list.new" "$dir/sources.list"
  else
    rm -f "$dir/sources.list.new"
  fi
  APT_OPTS=(-o "Dir::Etc::sourcelist=$dir/sources.list" -o "Dir::Etc::sourceparts=$dir/parts"
    -o "Dir::Etc::preferencesparts=$dir/prefs" -o "Dir::State::Lists=$dir/lists"
    -o "Dir::Cache=$dir/cache" -o "Dir::State::status=/dev/null" -o "APT::Sandbox::User=root"
    -o "Debug::NoLocking=1" -qq)
  APT_DIR=$dir
}

# Fetches the lists of the configuration private_apt set up, once.
apt_update() {
  [ -f "$APT_DIR/updated" ] && return
  apt-get "${APT_OPTS[@]}" update
  touch "$APT_DIR/updated"
}
