#!/bin/bash
# End-to-end cases of the zepxml tool and the example programs: each case runs the built binaries
# on copies of the fixtures in data/ and checks the exit status, standard output, standard error
# and the files afterwards.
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
cp "$DATA"/* .

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run ARGS...: runs zepxml, keeping standard output in out, standard error in err, status in rc.
run() { "$ZEPXML" "$@" >out 2>err; rc=$?; }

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
# as_written: standard input with the line ends of the files the programs write: CR LF on Windows,
# where they are written in text mode, LF elsewhere.
as_written() { if [ "${TARGET_SYSTEM:-}" = Windows ]; then sed 's/$/\r/'; else cat; fi; }
# expect_file FILE TEXT: FILE holds exactly TEXT and a line end.
expect_file() {
    printf '%s\n' "$2" | as_written | diff -u - "$1" >/dev/null || fail "$1 holds: $(cat "$1"), expected: $2"
}

FMT=$(cat "$DATA/config.fmt")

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
    [ "$(wc -l <err)" -eq 3 ] || fail "expected three lines on stderr: $(cat err)"
    grep -Eq '^malformed\.xml: ZEP_XML_ERR_PARSE: the text is not accepted by the parser$' err ||
        fail "malformed: $(cat err)"
    grep -Eq '^missing\.xml: ZEP_XML_ERR_FILE_OPEN: the file cannot be opened \(No such file or directory\)$' err ||
        fail "missing: $(cat err)"
    grep -Eq '^empty\.xml: ZEP_XML_ERR_PARSE: ' err || fail "empty: $(cat err)"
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
    expect_err '^malformed\.xml: ZEP_XML_ERR_PARSE: the text is not accepted by the parser$'
    run fmt config.xml -o no/such/folder/out.xml
    expect_rc 1
    expect_err '^no/such/folder/out\.xml: ZEP_XML_ERR_FILE_OPEN: '
    run fmt config.xml -o "$(printf 'x%.0s' $(seq 300))"
    expect_rc 1
    expect_err ': ZEP_XML_ERR_FILE: '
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
config.server|-|-|
EOF
}

t_get_nothing() {
    run get config.xml config.client
    expect_rc 1
    expect_no_out
    expect_err '^config\.xml: ZEP_XML_ERR_NOT_FOUND: no such attribute or node \(path "config\.client"\)$'
    run get config.xml config.server.3
    expect_rc 1
    expect_err 'ZEP_XML_ERR_NOT_FOUND'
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
    expect_err '^config\.xml: ZEP_XML_ERR_INVALID_PARAM: .*type uint8: 0 to 255\)$'
    run get config.xml config.motd --type int32
    expect_rc 1
    expect_err 'ZEP_XML_ERR_INVALID_PARAM'
}

# ---- set ----

t_set_attr_typed() {
    run set config.xml config.server @port 9090 --type uint16
    expect_rc 0
    expect_no_out
    expect_no_err
    expect_file config.xml "${FMT/port=\"8080\"/port=\"9090\"}"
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
    local want=${FMT/tls=\"true\"/tls=\"false\"}
    want=${want/retries=\"-2\"/retries=\"-7\"}
    want=${want/>30</>45<}
    expect_file config.xml "$want"
}

t_set_adds_attr() {
    run set config.xml config.limits @timeout 15
    expect_rc 0
    run set config.xml config.motd @net:lang en
    expect_rc 0
    run set config.xml config.server.2 @weight 200 --type uint8
    expect_rc 0
    local want=${FMT/retries=\"-2\"/retries=\"-2\" timeout=\"15\"}
    want=${want/<motd>/<motd net:lang=\"en\">}
    want=${want/tls=\"0\"/tls=\"0\" weight=\"200\"}
    expect_file config.xml "$want"
}

t_set_text() {
    run set config.xml config.motd 'Closed today'
    expect_rc 0
    expect_file config.xml "${FMT/Fish &amp; chips/Closed today}"
}

# A '<' in a value is escaped when written and reads back as '<'; a value that already holds the
# entity text "&lt;" is written unchanged and so reads back decoded.
t_set_escapes() {
    run set config.xml config.motd 'a<b & "c"'
    expect_rc 0
    grep -q '<motd>a&lt;b &amp; &quot;c&quot;</motd>' config.xml || fail "escaped: $(cat config.xml)"
    run get config.xml config.motd
    expect_out 'a<b & "c"'
    run set config.xml config.motd '&lt;'
    expect_rc 0
    grep -q '<motd>&lt;</motd>' config.xml || fail "entity text: $(cat config.xml)"
    run get config.xml config.motd
    expect_out '<'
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
config.client @port 1|^config\.xml: ZEP_XML_ERR_NOT_FOUND: no such attribute or node \(path "config\.client"\)$
config.client 1 --type int32|ZEP_XML_ERR_NOT_FOUND
other.server @port 1|ZEP_XML_ERR_NOT_FOUND
config.server.3 @port 1|ZEP_XML_ERR_NOT_FOUND
config.server.0 x|ZEP_XML_ERR_URL
config.server text|^config\.xml: "config\.server" holds elements; an element holds either text or elements$
EOF
}

t_set_bad_files() {
    run set missing.xml config @a 1
    expect_rc 1
    expect_err '^missing\.xml: ZEP_XML_ERR_FILE_OPEN: '
    [ ! -e missing.xml ] || fail "missing.xml was created"
    run set malformed.xml a @x 2
    expect_rc 1
    expect_err '^malformed\.xml: ZEP_XML_ERR_PARSE: '
    expect_unchanged malformed.xml
    run set two_roots.xml first @n 2
    expect_rc 1
    expect_err '^two_roots\.xml: holds 2 top-level elements'
    expect_unchanged two_roots.xml
    chmod 444 config.xml
    run set config.xml config @version 4
    expect_rc 1
    expect_err '^config\.xml: ZEP_XML_ERR_FILE_OPEN: '
    expect_unchanged config.xml
}

# The file is replaced whole, and keeps its permission bits.
t_set_keeps_mode() {
    chmod 640 config.xml
    run set config.xml config @version 4
    expect_rc 0
    if [ "${TARGET_SYSTEM:-}" != Windows ]; then  # Windows files have no permission bits
        [ "$(stat -c %a config.xml)" = 640 ] || fail "mode is now $(stat -c %a config.xml)"
    fi
    expect_file config.xml "${FMT/version=\"3\"/version=\"4\"}"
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
--help|0
--version|0
EOF
    run --help
    grep -q '^usage: zepxml check FILE' out || fail "--help: $(cat out)"
    run --version
    expect_out "zepxml (kel_xml) ZEP XML 2.1.9"
}

# ---- examples ----

# The quick starts read service.listen@port of the sample as an integer, add one, and write the
# file back.
t_examples() {
    local prog want
    want=$(cat "$DATA/sample.fmt")
    for prog in "${QUICKSTART_C:?}" "${QUICKSTART_CPP:?}"; do
        cp "${SAMPLE:?}" example.xml
        "$prog" example.xml >out 2>err
        rc=$?
        expect_rc 0
        expect_out "port was 8080, now 8081"
        expect_file example.xml "${want/port=\"8080\"/port=\"8081\"}"
        "$prog" missing.xml >out 2>err
        rc=$?
        expect_rc 1
        grep -q 'missing.xml' err || fail "$prog: stderr $(cat err)"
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
