# scripts/run's lines in the user's language before gettext is installed (a machine that has only
# apt): the translation read straight from po/run/LL.po, in bash alone. Once gettext is there,
# gettext.sh takes over. Only messages without $variables are looked up here.

# The languages gettext would try, in its order: LANGUAGE's list, then the locale's own language;
# nothing in the C locale (glibc ignores LANGUAGE there), nor where the locale is not UTF-8, since
# the catalogues are UTF-8 and nothing converts them yet.
run_languages() {
  local locale=${LC_ALL:-${LC_MESSAGES:-${LANG:-}}} name list=()
  case $locale in '' | C | C.* | POSIX) return 0 ;; esac
  case ${locale,,} in *.utf-8* | *.utf8*) ;; *) return 0 ;; esac
  IFS=: read -r -a list <<<"${LANGUAGE:-}${LANGUAGE:+:}$locale"
  for name in "${list[@]}"; do
    name=${name%%.*} && name=${name%%@*}
    [[ -n $name ]] || continue
    printf '%s\n' "$name"
    [[ $name == *_* ]] && printf '%s\n' "${name%%_*}"
  done
  return 0
}

# The msgstr of MSGID in FILE; status 1 where the file has none (absent, empty or fuzzy).
run_po_translation() {
  local file=$1 wanted=$2 line part field='' msgid='' msgstr='' fuzzy=0 found=1
  run_po_entry_done() {
    if [[ $fuzzy == 0 && -n $msgid && $msgid == "$wanted" && -n $msgstr ]]; then
      printf '%s' "$msgstr"
      found=0
    fi
    field='' msgid='' msgstr='' fuzzy=0
  }
  while IFS= read -r line || [[ -n $line ]]; do
    case $line in
      '') run_po_entry_done; [[ $found == 0 ]] && return 0; continue ;;
      '#,'*fuzzy*) fuzzy=1; continue ;;
      'msgid "'*) field=msgid part=${line#msgid } ;;
      'msgstr "'*) field=msgstr part=${line#msgstr } ;;
      '"'*) part=$line ;;
      *) continue ;;
    esac
    part=${part#\"} && part=${part%\"}
    part=${part//\\\"/\"} && part=${part//\\n/$'\n'} && part=${part//\\t/$'\t'} && part=${part//\\\\/\\}
    case $field in
      msgid) msgid+=$part ;;
      msgstr) msgstr+=$part ;;
    esac
  done <"$file"
  run_po_entry_done
  return "$found"
}

# MESSAGE in the first of the user's languages that has it, else as it stands.
run_translated() {
  local language text
  while IFS= read -r language; do
    [[ -f po/run/$language.po ]] || continue
    if text=$(run_po_translation "po/run/$language.po" "$1"); then
      printf '%s' "$text"
      return 0
    fi
  done < <(run_languages)
  printf '%s' "$1"
}
