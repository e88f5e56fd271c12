#!/bin/bash
# SPDX-License-Identifier: MIT
# End-to-end cases of the zepxml tool and the example programs: each case runs the built binaries
# on copies of the fixtures in data/ and checks the exit status, standard output, standard error
# and the files afterwards. data/edit/ holds files shaped like real configuration files, each
# beside the expected result of every edit (NAME.EDIT.xml), compared byte for byte.
#
# Usage: tool_test.sh CASE     (ctest runs one case per test; see tools/CMakeLists.txt)
# Environment: ZEPXML, QUICKSTART_C, QUICKSTART_CPP (the built programs), SAMPLE and DEMO
#              (examples/sample.xml and examples/demo.sh),
#              WORK (a scratch folder of this case's own; emptied first),
#              TARGET_SYSTEM (Windows for programs of the cross build, run under wine).
set -u

DATA=$(cd "$(dirname "$0")/data" && pwd)
: "${ZEPXML:?}" "${WORK:?}"

rm -rf "$WORK" && mkdir -p "$WORK" && cd "$WORK" || exit 1
cp -R "$DATA"/. .

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# zx ARGS...: runs zepxml. run ARGS...: the same, keeping standard output in out, standard error in
# err, the exit status in rc.
zx() { "$ZEPXML" "$@"; }
run() { zx "$@" >out 2>err; rc=$?; }

expect_rc() { [ "$rc" -eq "$1" ] || fail "exit status $rc, expected $1 (stderr: $(cat err))"; }
# expect_out TEXT: standard output is exactly TEXT and a line feed.
expect_out() { printf '%s\n' "$1" | diff -u - out >/dev/null || fail "stdout: $(cat out), expected: $1"; }
expect_no_out() { [ ! -s out ] || fail "unexpected stdout: $(cat out)"; }
# expect_err REGEX: standard error is one line and matches REGEX.
expect_err() {
    [ "$(wc -l <err)" -eq 1 ] || fail "stderr is not one line: $(cat err)"
    grep -Eq -- "$1" err || fail "stderr: $(cat err), expected to match: $1"
}
expect_no_err() { [ ! -s err ] || fail "unexpected stderr: $(cat err)"; }
expect_unchanged() { cmp -s "$DATA/$1" "$1" || fail "$1 changed: $(cat "$1")"; }
# expect_parse_error FILE LINE COLUMN REGEX: stderr is the three-line report of a parse failure:
# FILE:LINE:COLUMN: error: REASON (byte N), the line of text, and a caret under the column.
expect_parse_error() {
    local first caret
    [ "$(wc -l <err)" -eq 3 ] || fail "parse report is not three lines: $(cat err)"
    first=$(head -n 1 err)
    [[ $first =~ ^$1:$2:$3:\ error:\ .*\(byte\ [0-9]+\)$ ]] || fail "report: $first, expected $1:$2:$3: error: ... (byte N)"
    grep -Eq -- "$4" <<<"$first" || fail "reason: $first, expected to match: $4"
    caret=$(sed -n 3p err)
    [[ $caret =~ ^[[:space:]]*\^$ ]] || fail "no caret line: $caret"
}
# as_written: standard input with the line ends of the files the programs write: CR LF on Windows,
# where they are written in text mode, LF elsewhere.
as_written() { if [ "${TARGET_SYSTEM:-}" = Windows ]; then sed 's/$/\r/'; else cat; fi; }
# expect_file FILE TEXT: FILE holds exactly TEXT and a line end.
expect_file() {
    printf '%s\n' "$2" | as_written | diff -u - "$1" >/dev/null || fail "$1 holds: $(cat "$1"), expected: $2"
}
# expect_bytes FILE TEXT: FILE holds exactly TEXT and a line feed, on every platform: the edits in
# place write the bytes of the file as they are.
expect_bytes() { printf '%s\n' "$2" | cmp -s - "$1" || fail "$1 holds: $(cat "$1"), expected: $2"; }

FMT=$(cat "$DATA/config.fmt")
CONFIG=$(cat "$DATA/config.xml")

# ---- check ----

t_check_counts() {
    run check config.xml two_roots.xml
    expect_rc 0
    expect_out "config.xml: ok, 7 elements, 9 attributes, depth 3
two_roots.xml: ok, 2 elements, 1 attribute, depth 1"
    expect_no_err
}

t_check_bad_files() {
    run check config.xml malformed.xml missing.xml empty.xml
    expect_rc 1
    expect_out "config.xml: ok, 7 elements, 9 attributes, depth 3"
    [ "$(wc -l <err)" -eq 7 ] || fail "expected seven lines on stderr: $(cat err)"
    grep -Eq '^malformed\.xml:2:1: error: unexpected end of input.* \(byte 13\)$' err ||
        fail "malformed: $(cat err)"
    grep -Eq '^missing\.xml: ZEP_XML_ERR_FILE_OPEN: the file cannot be opened \(No such file or directory\)$' err ||
        fail "missing: $(cat err)"
    grep -Eq '^empty\.xml:1:1: error: document is empty \(byte 0\)$' err || fail "empty: $(cat err)"
}

# Table of faulty texts: the text (printf format), the line and column of the report, a pattern
# of its reason. Each parsing verb reports the same place, with the line and a caret; the line is
# the one libxml2 names.
t_parse_errors() {
    local text line col want verb
    while IFS='|' read -r text line col want; do
        printf "$text" >bad.xml
        for verb in check "get bad.xml x" "set bad.xml x 1"; do
            local args
            read -ra args <<<"$verb"
            [ "$verb" = check ] && args+=(bad.xml)
            run "${args[@]}"
            [ "$rc" -eq 1 ] || fail "$verb on '$text': exit $rc"
            expect_parse_error bad.xml "$line" "$col" "$want"
        done
        cmp -s bad.xml <(printf "$text") || fail "set changed the faulty file '$text'"
        # Where libxml2 refuses the text too, it names the same line.
        if command -v xmllint >/dev/null && ! xmllint --noout bad.xml 2>xmllint.err; then
            grep -q "^bad.xml:$line: " xmllint.err || fail "'$text': xmllint says $(head -n 1 xmllint.err)"
        fi
    done <<'EOF'
<cfg>\n  <a>1</a>\n  <e>\n  </x>\n</cfg>\n|4|5|end tag </x> does not match <e> opened at line 3
<cfg>\n  <a b=1/>\n</cfg>|2|8|attribute value not quoted
<cfg>\n  <a>fish & chips</a>\n</cfg>|2|11|'&' does not begin a reference
<cfg>\n  <a>x</a>\n  <b>|3|6|unexpected end of input.*<b>
<cfg>\n  <a>text<b/></a>\n</cfg>|2|10|text beside child elements
<cfg><a x="1" x="2"/></cfg>|1|15|duplicate attribute x
<cfg>&nbsp;</cfg>|1|6|entity &nbsp; is not one of the five predefined
\n\n  |3|3|document is empty
\xff\xfe<cfg/>|1|1|the text is UTF-16 .*convert it to UTF-8
<!DOCTYPE cfg [\n  <!ENTITY e '>'>\n]>\n<cfg/>|3|1|document type declaration begun at line 1 ended early.*only double quotes shield
EOF
    # A long line is shown clipped around the fault, and the caret stays under it.
    { printf '<cfg>'; printf '<a x="%s"/>' $(seq 200); printf '<b y=1/></cfg>'; } >long.xml
    run check long.xml
    [ "$(sed -n 2p err | wc -c)" -lt 200 ] || fail "the long line is not clipped: $(sed -n 2p err)"
    [ "$(sed -n 2p err | cut -c "$(($(sed -n 3p err | wc -c) - 1))")" = 1 ] ||
        fail "caret not under the fault: $(cat err)"
}

# A million nested elements: the parse, the count, the writer and the release all walk without
# recursion.
t_check_deep() {
    { yes '<a>' | head -n 1000000 | tr -d '\n'; yes '</a>' | head -n 1000000 | tr -d '\n'; } >deep.xml
    run check deep.xml
    expect_rc 0
    expect_out "deep.xml: ok, 1000000 elements, 0 attributes, depth 1000000"
    run fmt deep.xml -o deep2.xml
    expect_rc 0
    [ "$(wc -l <deep2.xml)" -eq 1999999 ] || fail "deep2.xml has $(wc -l <deep2.xml) lines"
    run check deep2.xml
    expect_out "deep2.xml: ok, 1000000 elements, 0 attributes, depth 1000000"
}

# ---- fmt ----

t_fmt_stdout() {
    run fmt config.xml
    expect_rc 0
    expect_out "$FMT"
    expect_no_err
    expect_unchanged config.xml
}

# The output reads back as the same text: a second fmt changes nothing.
t_fmt_roundtrip() {
    run fmt config.xml -o once.xml
    expect_rc 0
    expect_no_out
    expect_file once.xml "$FMT"
    run fmt once.xml
    expect_out "$FMT"
}

# On standard output every top-level element is written.
t_fmt_two_roots() {
    run fmt two_roots.xml
    expect_rc 0
    expect_out '<first n="1"/>
<second/>'
}

# Writing a file keeps the first top-level element only: zepxml refuses instead of losing data.
t_fmt_out_refuses_two_roots() {
    run fmt two_roots.xml -o out.xml
    expect_rc 1
    expect_err '^two_roots\.xml: holds 2 top-level elements'
    [ ! -e out.xml ] || fail "out.xml was written"
}

t_fmt_errors() {
    run fmt malformed.xml
    expect_rc 1
    expect_no_out
    expect_parse_error 'malformed\.xml' 2 1 'unexpected end of input'
    run fmt config.xml -o no/such/folder/out.xml
    expect_rc 1
    expect_err '^no/such/folder/out\.xml: ZEP_XML_ERR_FILE_OPEN: '
    run fmt config.xml -o "$(printf 'x%.0s' $(seq 300))"
    expect_rc 1
    expect_err ': ZEP_XML_ERR_FILE: '
}

# Names beyond ASCII (on Windows beyond the ANSI code page too) reach the files they name: read,
# checked, written and edited under their own characters, and no file of another name appears.
t_unicode_names() {
    local name
    for name in café résumé 日本; do
        cp config.xml "$name.xml"
        run get "$name.xml" config @version
        expect_rc 0
        expect_out 3
        run check "$name.xml"
        expect_rc 0
        expect_out "$name.xml: ok, 7 elements, 9 attributes, depth 3"
        run fmt "$name.xml" -o "$name.out.xml"
        expect_rc 0
        expect_file "$name.out.xml" "$FMT"
        run fmt "$name.out.xml" -o "$name.out.xml"  # replaces it
        expect_rc 0
        expect_file "$name.out.xml" "$FMT"
        run set "$name.xml" config @version 4  # the edit's read, lock and replacement
        expect_rc 0
        run get "$name.xml" config @version
        expect_out 4
    done
    [ "$(ls | LC_ALL=C grep -c '[^ -~]')" -eq 6 ] || fail "files: $(ls)"
}

# ---- get ----

# Table: PATH, ATTR or "-", TYPE or "-", the expected output.
t_get_values() {
    local path attr type want
    while IFS='|' read -r path attr type want; do
        local args=(get config.xml "$path")
        [ "$attr" = - ] || args+=("$attr")
        [ "$type" = - ] || args+=(--type "$type")
        run "${args[@]}"
        [ "$rc" -eq 0 ] || fail "${args[*]}: exit $rc ($(cat err))"
        printf '%s\n' "$want" | diff -q - out >/dev/null || fail "${args[*]}: printed $(cat out), expected $want"
    done <<'EOF'
config.server.timeout|-|-|30
config.server.timeout|-|uint8|30
config.server|@port|-|8080
config.server|@port|uint16|8080
config.server|@tls|bool|true
config.server.2|@name|-|beta
config.server.2|@tls|bool|false
config.limits|@retries|int8|-2
config.motd|-|-|Fish & chips
config.net:proxy|@net:host|-|10.0.0.1
config.proxy|-|-|off
config|@version|int32|3
EOF
}

# '-' reads the document from standard input.
t_stdin() {
    zx get - config.server @port <config.xml >out 2>err
    rc=$?
    expect_rc 0
    expect_out 8080
    zx ls - config.server <config.xml >out 2>err
    expect_out 'config.server.timeout'
    zx check - <config.xml >out 2>err
    expect_out '<stdin>: ok, 7 elements, 9 attributes, depth 3'
    zx fmt - <config.xml >out 2>err
    expect_out "$FMT"
    printf '<a>\n<b>' | zx check - >out 2>err
    expect_parse_error '<stdin>' 2 4 'unexpected end'
}

t_get_nothing() {
    run get config.xml config.client
    expect_rc 1
    expect_no_out
    expect_err '^config\.xml: ZEP_XML_ERR_NOT_FOUND: no such attribute or node \(path "config\.client": step "client" matches nothing in "config"\)$'
    run get config.xml config.server.3
    expect_rc 1
    expect_err '\(path "config\.server\.3": step "3" matches nothing: "config" holds 2 elements "server"\)$'
    run get config.xml config.server.timeout.x
    expect_err 'step "x" matches nothing in "config\.server\.timeout"\)$'
    run get config.xml cfg.server
    expect_err '\(path "cfg\.server": the root element is "config", not "cfg"\)$'
    run get config.xml config.server
    expect_rc 1
    expect_no_out
    expect_err '^config\.xml: "config\.server" holds elements and has no text; list them with: zepxml ls config\.xml config\.server$'
    run get config.xml config.server @missing
    expect_rc 1
    expect_err '^config\.xml: ZEP_XML_ERR_NOT_FOUND: .*attribute "missing"'
    run get config.xml config.server.0
    expect_rc 1
    expect_err '^config\.xml: ZEP_XML_ERR_URL: '
    run get missing.xml config
    expect_rc 1
    expect_err '^missing\.xml: ZEP_XML_ERR_FILE_OPEN: '
}

# A value that is not one of the type: the status, and nothing printed.
t_get_out_of_range() {
    run get config.xml config.server @port --type uint8
    expect_rc 1
    expect_no_out
    expect_err '^config\.xml: ZEP_XML_ERR_INVALID_PARAM: .*attribute "port": the text "8080" is not of type uint8: 0 to 255\)$'
    run get config.xml config.motd --type int32
    expect_rc 1
    expect_err 'ZEP_XML_ERR_INVALID_PARAM: .*\(path "config\.motd": the text "Fish & chips" is not of type int32'
}

# ---- set ----

t_set_attr_typed() {
    run set config.xml config.server @port 9090 --type uint16
    expect_rc 0
    expect_no_out
    expect_no_err
    expect_bytes config.xml "${CONFIG/port=\"8080\"/port=\"9090\"}"
    run get config.xml config.server @port --type uint16
    expect_out 9090
}

# Typed values are written in their plain form: no '+', no leading zeros, true/false.
t_set_typed_plain_form() {
    run set config.xml config.server @tls --type bool 0
    expect_rc 0
    run set config.xml config.limits @retries --type int8 -- -0007
    expect_rc 0
    run set config.xml config.server.timeout +45 --type int32
    expect_rc 0
    local want=${CONFIG/tls=\"true\"/tls=\"false\"}
    want=${want/retries=\"-2\"/retries=\"-7\"}
    want=${want/>30</>45<}
    expect_bytes config.xml "$want"
}

# A missing attribute is added after the element's last attribute, or after its name.
t_set_adds_attr() {
    run set config.xml config.limits @timeout 15
    expect_rc 0
    run set config.xml config.motd @net:lang en
    expect_rc 0
    run set config.xml config.server.2 @weight 200 --type uint8
    expect_rc 0
    local want=${CONFIG/retries=\"-2\"/retries=\"-2\" timeout=\"15\"}
    want=${want/<motd>/<motd net:lang=\"en\">}
    want=${want/tls=\"0\"/tls=\"0\" weight=\"200\"}
    expect_bytes config.xml "$want"
}

# Only the bytes of the value change; an empty element gets its text between new tags.
t_set_text() {
    run set config.xml config.motd 'Closed today'
    expect_rc 0
    expect_bytes config.xml "${CONFIG/Fish &amp; chips/Closed today}"
    run set config.xml config.limits 'none'
    expect_rc 0
    run set config.xml config.server.2 ''
    expect_rc 0
    local want=${CONFIG/Fish &amp; chips/Closed today}
    want=${want/<limits retries=\"-2\"\/>/<limits retries=\"-2\">none<\/limits>}
    expect_bytes config.xml "$want"
}

# The file keeps the text the user gave: every '&', '<' and '>' is escaped, so "a&amp;b" reads
# back as that literal text. Line ends, tabs and quotes come back too; the quote of an attribute
# value is escaped only when it is the quote around it.
t_set_escapes() {
    local value
    for value in 'a<b & "c"' 'a&amp;b' '&lt;' $'\ttab first\r\nCRLF' ' lead and trail ' "it's"; do
        run set config.xml config.motd "$value"
        expect_rc 0
        run get config.xml config.motd
        [ "$(cat out)" = "$value" ] || fail "text '$value' read back as '$(cat out)'"
        run set config.xml config.server @name "$value"
        expect_rc 0
        run get config.xml config.server @name
        [ "$(cat out)" = "$value" ] || fail "attribute '$value' read back as '$(cat out)'"
    done
    run set config.xml config.motd 'a&amp;b <c>'
    grep -q '<motd>a&amp;amp;b &lt;c&gt;</motd>' config.xml || fail "escaped: $(cat config.xml)"
    run set config.xml config.server @name $'it\'s "q"\t'
    grep -q "name=\"it's &quot;q&quot;&#9;\"" config.xml || fail "escaped: $(cat config.xml)"
}

# Table: the arguments after "set config.xml", the expected pattern on stderr. Each leaves
# config.xml byte for byte as it was.
t_set_refused() {
    local line
    while IFS='|' read -r line want; do
        local args
        read -ra args <<<"$line"
        cp "$DATA/config.xml" .
        run set config.xml "${args[@]}"
        [ "$rc" -eq 1 ] || fail "set ${args[*]}: exit $rc, expected 1"
        grep -Eq -- "$want" err || fail "set ${args[*]}: stderr $(cat err), expected $want"
        [ "$(wc -l <err)" -eq 1 ] || fail "set ${args[*]}: stderr is not one line"
        expect_unchanged config.xml
    done <<'EOF'
config.server @port 65536 --type uint16|^config\.xml: ZEP_XML_ERR_INVALID_PARAM: .*the value "65536" is not of type uint16: 0 to 65535\)$
config.server @port 300 --type uint8|ZEP_XML_ERR_INVALID_PARAM: .*uint8
config.limits @retries -129 --type int8|ZEP_XML_ERR_INVALID_PARAM: .*int8
config.server @tls yes --type bool|ZEP_XML_ERR_INVALID_PARAM: .*bool
config.server.timeout 1.5 --type int32|ZEP_XML_ERR_INVALID_PARAM
config.server.timeout 4294967296 --type uint32|ZEP_XML_ERR_INVALID_PARAM
config.client @port 1|^config\.xml: ZEP_XML_ERR_NOT_FOUND: no such attribute or node \(path "config\.client": step "client" matches nothing in "config"\)$
config.client 1 --type int32|ZEP_XML_ERR_NOT_FOUND
other.server @port 1|ZEP_XML_ERR_NOT_FOUND
config.server.3 @port 1|ZEP_XML_ERR_NOT_FOUND
config.server.0 x|ZEP_XML_ERR_URL
config.server text|^config\.xml: "config\.server" holds elements; an element holds either text or elements$
config @a<b 1|^config\.xml: "a<b" is not an attribute name that reads back$
EOF
}

t_set_bad_files() {
    run set missing.xml config @a 1
    expect_rc 1
    expect_err '^missing\.xml: ZEP_XML_ERR_FILE_OPEN: '
    [ ! -e missing.xml ] || fail "missing.xml was created"
    run set malformed.xml a @x 2
    expect_rc 1
    expect_parse_error 'malformed\.xml' 2 1 'unexpected end'
    expect_unchanged malformed.xml
    chmod 444 config.xml
    run set config.xml config @version 4
    expect_rc 1
    expect_err '^config\.xml: ZEP_XML_ERR_FILE_OPEN: '
    expect_unchanged config.xml
    # A zero byte would cut the file short: every editing verb refuses it, naming the offset.
    printf '<cfg><name>x</name></cfg>\0<cfg><second/></cfg>' >zero.xml
    cp zero.xml zero.orig
    for args in "set zero.xml cfg.name y" "add zero.xml cfg @a 1" "add zero.xml cfg b" "del zero.xml cfg.name"; do
        read -ra words <<<"$args"
        run "${words[@]}"
        expect_rc 1
        expect_err '^zero\.xml: holds a zero byte at offset 25; a file with one is not edited$'
    done
    cmp -s zero.xml zero.orig || fail "zero.xml changed"
    [ ! -e .zepxml-* ] 2>/dev/null || fail "a temporary file was left: $(ls -a)"
}

# In place, the other top-level elements are kept, so files with several can be edited.
t_set_two_roots() {
    run set two_roots.xml first @n 2
    expect_rc 0
    expect_bytes two_roots.xml '<first n="2"/>
<second/>'
}

# The file is replaced whole, and keeps its permission bits; a symbolic link stays a link to
# the edited file.
t_set_keeps_mode() {
    chmod 640 config.xml
    run set config.xml config @version 4
    expect_rc 0
    expect_bytes config.xml "${CONFIG/version=\"3\"/version=\"4\"}"
    [ "${TARGET_SYSTEM:-}" != Windows ] || return 0  # no permission bits or symbolic links there
    [ "$(stat -c %a config.xml)" = 640 ] || fail "mode is now $(stat -c %a config.xml)"
    ln -s config.xml link.xml
    run set link.xml config @version 5
    expect_rc 0
    [ -L link.xml ] || fail "link.xml is no longer a link"
    expect_bytes config.xml "${CONFIG/version=\"3\"/version=\"5\"}"
}

# ---- add, del, ls ----

# Table of real-world-shaped files x edits: FILE|EDIT|ARGS|READBACK|EXPECTED. ARGS and READBACK are
# zepxml arguments in shell quoting after the file; the result must equal edit/FILE.EDIT.xml byte
# for byte, and READBACK on it must print EXPECTED (\n between lines).
t_edit_golden() {
    local file edit args readback want
    while IFS='|' read -r file edit args readback want; do
        local a=() r=() verb
        # A Windows command line carries characters, not bytes: Latin-1 bytes cannot reach it.
        [[ ${TARGET_SYSTEM:-} == Windows && $file == latin1 && $args == *'\x'* ]] && continue
        eval "a=($args)"
        eval "r=($readback)"
        verb=${a[0]}
        cp "$DATA/edit/$file.xml" "$file.$edit.out"
        run "$verb" "$file.$edit.out" "${a[@]:1}"
        [ "$rc" -eq 0 ] || { fail "$file $edit: exit $rc: $(cat err)"; continue; }
        cmp -s "$file.$edit.out" "$DATA/edit/$file.$edit.xml" ||
            fail "$file $edit: $(diff "$DATA/edit/$file.$edit.xml" "$file.$edit.out" | cat -A)"
        run "${r[0]}" "$file.$edit.out" "${r[@]:1}"
        [ "$(cat out)" = "$(printf '%b' "$want")" ] || fail "$file $edit: ${r[*]} printed $(cat out) ($(cat err))"
    done <<'EOF'
comments|set_text|set service.workers 8|get service.workers|8
comments|set_attr|set service.listen @port 9090|get service.listen @port|9090
comments|add_attr|add service.log @rotate 'daily & weekly'|get service.log @rotate|daily & weekly
comments|add_element|add service timeout 30|ls service|service.listen\nservice.workers\nservice.log\nservice.timeout
comments|del_element|del service.listen|ls service|service.workers\nservice.log
comments|del_attr|del service.listen @host|ls -a service|service.listen @port=8080\nservice.workers\nservice.log @level=info
doctype|set_text|set fontconfig.dir '~/.fonts'|get fontconfig.dir|~/.fonts
doctype|set_attr|set fontconfig.dir @prefix cwd|get fontconfig.dir @prefix|cwd
doctype|add_attr|add fontconfig.cachedir @prefix xdg|get fontconfig.cachedir @prefix|xdg
doctype|add_element|add fontconfig.config blank|ls fontconfig.config|fontconfig.config.rescan\nfontconfig.config.blank
doctype|del_element|del fontconfig.config.rescan|ls fontconfig|fontconfig.dir\nfontconfig.cachedir\nfontconfig.config
doctype|del_attr|del fontconfig.dir @prefix|ls -a fontconfig|fontconfig.dir\nfontconfig.cachedir\nfontconfig.config
crlf|set_text|set settings.proxy.port 8080|get settings.proxy.port|8080
crlf|set_attr|set settings.proxy @active false|get settings.proxy @active|false
crlf|add_attr|add settings.proxy @protocol https|ls -a settings|settings.proxy @active=true @protocol=https\nsettings.mirrors
crlf|add_element|add settings.proxy user admin|ls settings.proxy|settings.proxy.host\nsettings.proxy.port\nsettings.proxy.user
crlf|add_first_child|add settings.mirrors mirror m1|get settings.mirrors.mirror|m1
crlf|del_element|del settings.proxy.host|ls settings.proxy|settings.proxy.port
crlf|del_attr|del settings.proxy @active|ls -a settings|settings.proxy\nsettings.mirrors
quotes|set_text|set policy.note 'a&amp;b'|get policy.note|a&amp;b
quotes|set_attr|set policy.allow @own "it's"|get policy.allow @own|it's
quotes|add_attr|add policy.note @lang en|get policy.note @lang|en
quotes|add_element|add policy deny '<all>'|get policy.deny|<all>
quotes|del_element|del policy.script|ls policy|policy.allow\npolicy.motd\npolicy.note
quotes|del_attr|del policy.allow @send_destination|ls -a policy|policy.allow @own=org.example.Tool\npolicy.motd\npolicy.script\npolicy.note @title=say "hi" & go
latin1|set_text|set users.user.2 $'\xe9t\xe9'|get users.user.2|\xe9t\xe9
latin1|set_attr|set users.user @city Berlin|get users.user @city|Berlin
latin1|add_attr|add users.user.2 @city $'Z\xfcrich'|get users.user.2 @city|Z\xfcrich
latin1|add_element|add users user Bob|ls users|users.user.1\nusers.user.2\nusers.user.3
latin1|del_element|del users.user|get users.user @name|Ana
latin1|del_attr|del users.user @name|ls -a users|users.user.1 @city=M\xfcnchen\nusers.user.2 @name=Ana
utf8|set_text|set menu.item 'Menü'|get menu.item|Menü
utf8|set_attr|set menu.item.2 @label '中文'|get menu.item.2 @label|中文
utf8|add_attr|add menu @region 'Österreich'|get menu @region|Österreich
utf8|add_element|add menu item 'Neu'|get menu.item.3|Neu
utf8|del_element|del menu.item.2|ls -a menu|menu.item @id=1 @label=Größe
utf8|del_attr|del menu @lang|ls -a|menu
EOF
}
# Table: the arguments after the verb and "config.xml", the expected pattern on stderr. Each
# refusal leaves config.xml byte for byte as it was.
t_add_del_refused() {
    local verb line want
    while IFS='|' read -r verb line want; do
        local args
        eval "args=($line)"
        cp "$DATA/config.xml" .
        run "$verb" config.xml "${args[@]}"
        [ "$rc" -eq 1 ] || fail "$verb ${args[*]}: exit $rc, expected 1"
        expect_err "$want"
        expect_unchanged config.xml
    done <<'EOF'
add|config.server @port 1|^config\.xml: ZEP_XML_ERR_EXIST: .*\(path "config\.server", attribute "port"\)$
add|config.motd item|^config\.xml: "config\.motd" holds text; an element holds either text or elements$
add|config 'a b'|^config\.xml: "a b" is not an element name that reads back$
add|config.client item|ZEP_XML_ERR_NOT_FOUND: .*step "client"
del|config|^config\.xml: "config" is the root element; it cannot be deleted$
del|config.server @missing|^config\.xml: ZEP_XML_ERR_NOT_FOUND: .*attribute "missing"\)$
del|config.server.3|ZEP_XML_ERR_NOT_FOUND
EOF
}

# Deleting takes the whitespace before the node, so adding and deleting give the file back.
t_add_del_roundtrip() {
    run add config.xml config.server.2 @weight 5
    run add config.xml config.server extra 'x'
    run add config.xml config item
    expect_rc 0
    run get config.xml config.item
    expect_out ''
    run del config.xml config.item
    run del config.xml config.server.extra
    run del config.xml config.server.2 @weight
    expect_rc 0
    expect_unchanged config.xml
    run del config.xml config.server.timeout
    run del config.xml config.limits @retries
    expect_bytes config.xml "$(sed -e '/<timeout>/d' -e 's/<limits retries="-2"\/>/<limits\/>/' "$DATA/config.xml")"
}

t_ls() {
    run ls config.xml config
    expect_rc 0
    expect_out 'config.server.1
config.server.2
config.limits
config.motd
config.net:proxy'
    run ls -a config.xml config
    expect_out 'config.server.1 @name=alpha @port=8080 @tls=true
config.server.2 @name=beta @port=8081 @tls=0
config.limits @retries=-2
config.motd
config.net:proxy @net:host=10.0.0.1'
    run ls -a config.xml
    expect_out 'config @version=3'
    # Each listed path reads back through get; a dot in a name is written "\.".
    printf '<r><a.b>1</a.b><x:i>2</x:i><i>3</i><x:i>4</x:i></r>' >names.xml
    run ls names.xml r
    expect_out 'r.a\.b
r.x:i.1
r.i.2
r.x:i.2'
    local path want=(1 2 3 4) i=0
    while read -r path; do
        [ "$(zx get names.xml "$path")" = "${want[$i]}" ] || fail "get $path: $(zx get names.xml "$path" 2>&1)"
        i=$((i + 1))
    done <out
    run ls config.xml config.nothing
    expect_rc 1
    expect_err 'ZEP_XML_ERR_NOT_FOUND: .*step "nothing"'
}

# Two processes add 100 attributes each to one file at the same time: all 200 are there. (20 each
# under wine, where starting a program takes most of a second.)
t_concurrent_edits() {
    printf '<c>\n  <x/>\n</c>\n' >c.xml
    local who count=100
    [ "${TARGET_SYSTEM:-}" != Windows ] || count=20
    for who in a b; do
        (
            for i in $(seq "$count"); do zx add c.xml c "@$who$i" "$i" || echo "add @$who$i failed"; done
        ) >"$who.log" 2>&1 &
    done
    wait
    [ ! -s a.log ] && [ ! -s b.log ] || fail "failed edits: $(cat a.log b.log)"
    run ls -a c.xml
    local n
    n=$(tr ' ' '\n' <out | grep -c '^@[ab][0-9]*=[0-9]*$')
    [ "$n" -eq $((2 * count)) ] || fail "$n of $((2 * count)) attributes are there"
    run get c.xml c.x
    expect_rc 0
}

# Copies of real files of this machine, edited with every verb: the values read back, and undoing
# each edit gives the original byte for byte. Skipped for files this machine does not have.
t_real_files() {
    local f copy root first seen=0
    for f in /etc/fonts/fonts.conf /usr/share/mime/packages/freedesktop.org.xml /usr/share/dbus-1/system.conf \
        /usr/share/dbus-1/session.conf /usr/share/dbus-1/system.d/*.conf /etc/maven/settings.xml; do
        [ -f "$f" ] || continue
        copy=real.xml
        cp "$f" orig.xml  # the file may change meanwhile (a package update): compare with this copy
        cp orig.xml "$copy"
        run ls "$copy"
        [ "$rc" -eq 0 ] || { echo "skipped $f: $(head -n 1 err)"; continue; }
        seen=$((seen + 1))
        root=$(cat out)
        first=$(zx ls "$copy" "$root" | head -n 1)
        [ -n "$first" ] || continue
        run add "$copy" "$first" @zepxml-test 'a&b'
        expect_rc 0
        [ $(($(wc -c <"$copy") - $(wc -c <orig.xml))) -eq 22 ] || fail "$f: add @ changed $(cmp orig.xml "$copy")"
        run set "$copy" "$first" @zepxml-test '<2>'
        [ "$(zx get "$copy" "$first" @zepxml-test)" = '<2>' ] || fail "$f: set @ does not read back"
        run add "$copy" "$root" zepxml-test 'v'
        run set "$copy" "$root.zepxml-test" 'w&'
        [ "$(zx get "$copy" "$root.zepxml-test")" = 'w&' ] || fail "$f: set text does not read back"
        if command -v xmllint >/dev/null; then
            xmllint --noout --nonet "$copy" 2>/dev/null || fail "$f: xmllint refuses the edited copy"
        fi
        run del "$copy" "$root.zepxml-test"
        run del "$copy" "$first" @zepxml-test
        expect_rc 0
        cmp orig.xml "$copy" || fail "$f: the copy differs after undoing the edits"
    done
    echo "real files edited: $seen"
}

# The bash completion offers the verbs, the paths below the one typed so far and the attributes
# of the element, asking zepxml itself.
t_completion() {
    _init_completion() {
        cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
    }
    _filedir() { COMPREPLY=(FILES); }
    compopt() { :; }
    complete() { :; }
    zepxml() { zx "$@"; }
    # shellcheck source=../../tools/zepxml.bash-completion
    source "$(dirname "$DATA")/../../tools/zepxml.bash-completion" || fail "the completion script does not load"
    local line want
    while IFS='|' read -r line want; do
        read -ra COMP_WORDS <<<"$line"
        [[ $line == *' ' ]] && COMP_WORDS+=('')
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        _zepxml
        [ "${COMPREPLY[*]}" = "$want" ] || fail "completion of '$line': '${COMPREPLY[*]}', expected '$want'"
    done <<'EOF'
zepxml l|ls
zepxml get |FILES
zepxml get config.xml con|config
zepxml get config.xml config.se|config.server.1 config.server.2
zepxml set config.xml config.server.2 @p|@port
zepxml del config.xml config.server @t|@tls
zepxml get config.xml config --t|--type
zepxml get config.xml config --type ui|uint8 uint16 uint32
EOF
}

# Table of edits that once failed or misled: the file (printf format)|ARGS|the file afterwards
# (printf format)|READBACK|what READBACK prints (printf format). ARGS and READBACK in shell quoting.
t_edit_faults() {
    local long text args want readback expected
    long=$(printf 'n%.0s' $(seq 600))
    while IFS='|' read -r text args want readback expected; do
        local a=() r=()
        printf "$text" >f.xml
        eval "a=($args)"
        eval "r=($readback)"
        run "${a[0]}" f.xml "${a[@]:1}"
        [ "$rc" -eq 0 ] || { fail "$args on '$text': exit $rc: $(cat err)"; continue; }
        cmp -s f.xml <(printf "$want") || fail "$args on '$text' gave: $(cat -A f.xml)"
        run "${r[0]}" f.xml "${r[@]:1}"
        [ "$(cat out)" = "$(printf "$expected")" ] || fail "$args then ${r[*]}: printed '$(cat out)' ($(cat err))"
    done <<EOF
<a>\n\t  x\n</a>\n|set a ''|<a></a>\n|get a|
<a>\n\t  x\n</a>\n|set a '   '|<a>   </a>\n|get a|   
<r>&#32;</r>|add r c|<r><c/></r>|ls r|r.c
<r>&#10;</r>|add r c|<r><c/></r>|ls r|r.c
<r><![CDATA[ ]]></r>|add r c|<r><c/></r>|ls r|r.c
<r><1>4</1><a.b>5</a.b></r>|set 'r.\1' 6|<r><1>6</1><a.b>5</a.b></r>|ls r|r.\\\\1\nr.a\\\\.b
<r><$long>1</$long></r>|set r.$long @$long v|<r><$long $long="v">1</$long></r>|ls -a r|r.$long @$long=v
\xef\xbb\xbf<r>\r\n  <a/>\r\n</r>\r\n|add r b $'x\ny'|\xef\xbb\xbf<r>\r\n  <a/>\r\n  <b>x\r\ny</b>\r\n</r>\r\n|get r.b|x\ny
EOF
}

# A file renamed into place while an edit runs is never overwritten: the edit either ran before
# the rename or refuses with KEL_XML_ERR_FILE_CHANGED, and the renamed-in file stays.
t_replaced_meanwhile() {
    [ "${TARGET_SYSTEM:-}" != Windows ] || return 0  # the guarded replacement of Windows comes separately
    local pad round
    pad=$(head -c 20000000 /dev/zero | tr '\0' x)
    for round in 1 2 3; do
        printf '<cfg who="orig"><name>n</name><pad>%s</pad></cfg>\n' "$pad" >big.xml
        printf '<cfg who="ext"><name>n</name><pad>%s</pad></cfg>\n' "$pad" >ext.xml
        zx set big.xml cfg.name fromtool >out 2>err &
        sleep "0.0$((round * 3))"
        mv ext.xml big.xml
        wait $!
        rc=$?
        [ "$(zx get big.xml cfg @who)" = ext ] || fail "round $round: the renamed-in file was overwritten"
        [ "$rc" -eq 0 ] || grep -q 'KEL_XML_ERR_FILE_CHANGED' err || fail "round $round: exit $rc: $(cat err)"
    done
}

# kill -9 during an edit leaves no temporary file beside the file, and the file whole.
t_killed_edit() {
    [ "${TARGET_SYSTEM:-}" != Windows ] || return 0  # Windows has no anonymous files
    local pad round pid
    pad=$(head -c 60000000 /dev/zero | tr '\0' x)
    mkdir -p k && cd k || return
    printf '<cfg><name>n</name><pad>%s</pad></cfg>\n' "$pad" >big.xml
    for round in 1 2 3; do
        zx set big.xml cfg.name "v$round" >/dev/null 2>&1 &
        pid=$!
        sleep "0.$((round * 1))5"
        kill -9 "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        [ "$(ls -A)" = big.xml ] || fail "round $round left: $(ls -A)"
        zx check big.xml >/dev/null || fail "round $round: big.xml does not parse"
    done
    cd ..
}

# ---- usage ----

# Table: the arguments, the expected exit status. Usage errors print the usage on stderr.
t_usage() {
    local line want
    while IFS='|' read -r line want; do
        local args=()
        [ -z "$line" ] || read -ra args <<<"$line"
        run "${args[@]}"
        [ "$rc" -eq "$want" ] || fail "zepxml ${args[*]}: exit $rc, expected $want"
        if [ "$want" -eq 2 ]; then
            grep -q '^usage: zepxml' err || fail "zepxml ${args[*]}: no usage on stderr"
            expect_no_out
            expect_unchanged config.xml
        fi
    done <<'EOF'
|2
frobnicate config.xml|2
check|2
fmt|2
fmt config.xml config.xml|2
fmt config.xml -o|2
get config.xml|2
get config.xml config @a extra|2
get config.xml config --type int64|2
get config.xml config --type|2
get config.xml config @ |2
set config.xml config|2
set config.xml config @version|2
set config.xml config @version 4 5|2
set config.xml config @version 4 --type float|2
set config.xml config @version 4 --bogus|2
ls|2
ls config.xml config extra|2
ls -x config.xml|2
add config.xml config|2
add config.xml config @a|2
add config.xml config a b c|2
del config.xml|2
del config.xml config @a extra|2
set - config @a 1|2
--help|0
--version|0
EOF
    run --help
    grep -q '^usage: zepxml check FILE' out || fail "--help: $(cat out)"
    local verb
    for verb in check fmt get ls set add del; do
        grep -Eq "^  $verb " out || fail "--help does not describe $verb"
    done
    grep -q 'comments' out || fail "--help does not say what fmt drops"
    run --version
    expect_out "zepxml (kel_xml) ZEP XML ${KEL_XML_VERSION:?}"
}

# ---- examples ----

# The quick starts read service.listen@port of the sample as an integer, add one, and save the
# file: only those bytes change, the declaration, the comment and the layout stay. A file that does
# not parse is reported as FILE:LINE:COLUMN: message.
t_examples() {
    local prog want
    want=$(cat "${SAMPLE:?}")
    for prog in "${QUICKSTART_C:?}" "${QUICKSTART_CPP:?}"; do
        cp "${SAMPLE:?}" example.xml
        "$prog" example.xml >out 2>err
        rc=$?
        expect_rc 0
        expect_out "port was 8080, now 8081"
        expect_bytes example.xml "${want/port=\"8080\"/port=\"8081\"}"
        grep -q '<!-- The sample document' example.xml || fail "$prog dropped the comment"
        "$prog" missing.xml >out 2>err
        rc=$?
        expect_rc 1
        expect_err '^missing\.xml: the file cannot be opened$'
        "$prog" malformed.xml >out 2>err
        rc=$?
        expect_rc 1
        expect_err '^malformed\.xml:2:1: unexpected end of input'
    done
}

# The README's first command without its build step: it runs on a copy of the sample.
t_demo() {
    ZEPXML="$ZEPXML" bash "${DEMO:?}" >out 2>err
    rc=$?
    expect_rc 0
    grep -q 'zepxml set' out || fail "demo printed: $(cat out)"
    [ ! -s err ] || fail "demo stderr: $(cat err)"
}

name=${1:?usage: tool_test.sh CASE}
if ! declare -F "t_$name" >/dev/null; then
    echo "no such case: $name"
    exit 1
fi
"t_$name"
if [ "$failures" -ne 0 ]; then
    echo "$name: $failures failure(s)"
    exit 1
fi
echo "$name: ok"
