// Every byte that comes from a file, a name or a disc passes through here
// before any printer puts it into a line: one place for the escaping of
// each form the findings are printed in.
#ifndef VELLOX_ESCAPE_H
#define VELLOX_ESCAPE_H

#include <string>

// Whether s is well-formed UTF-8: no stray or overlong sequences, no
// surrogates, nothing past U+10FFFF.
bool is_utf8(const std::string &s);

// s in lower-case hexadecimal, two digits a byte.
std::string hex_bytes(const std::string &s);

// A name as the text form's NAME field shows it: as it is when nothing in
// it could split or forge a line, else in double quotes with C escapes
// (see quoted_name). A name is shown bare when it is not empty, is
// UTF-8, holds no control character (C0, DEL, C1), no line or paragraph
// separator and no bidirectional control, no '"', no '(' or ')', no
// ": ", and no "::" or "##[" (a CI runner's commands). With windows (a
// file's name where '\' is the separator) '(' and ')' may stand bare
// as pairs, none inside another, so long as the name does not end with
// ')': C:\Program Files (x86)\Game (USA).cue is shown as it is.
std::string shown_name(const std::string &name, bool windows = false);
bool needs_quotes(const std::string &name, bool windows = false);

// name between double quotes, every byte that needs it written as an
// escape that printf's %b and Python's codecs.escape_decode turn back
// into the byte: "\\" for a backslash, "\n", "\r" and "\t", "\xHH" for
// '"', for the space of a ": ", for the first ':' of a leading "::", for
// the first '#' of a "##[" or "##vso[" (so that no CI runner reads a
// command there, even quoted), for every other control character and
// for every byte that is not part of well-formed UTF-8 or that encodes
// a separator or an override. Everything else stands as it is.
std::string quoted_name(const std::string &name);

// Free text (a finding's TEXT, a question) for the text form: the same
// characters as in quoted_name written as "\n", "\r", "\t" or "\xHH",
// so that no byte of a name or a disc in it can end or rewrite the
// line, and the first '#' of a "##[" or "##vso[" as "\x23"; backslashes
// and quotes stand as they are.
std::string escaped_text(const std::string &text);

// A JSON string, quotes included: '"' and '\\' escaped, and as \u
// escapes every control character (C0, DEL, C1), the line and paragraph
// separators, the bidirectional controls (a log shown as text would
// reorder the line around them) and the first '#' of a "##[" or "##vso["
// (\u0023); every byte that is not part of well-formed UTF-8 as U+FFFD.
std::string json_string(const std::string &s);

// GitHub workflow commands: a command's message ('%', CR and LF as %25,
// %0D, %0A) and a property's value (also ':' and ',' as %3A, %2C), the
// escapes the runner undoes. Bytes that are not UTF-8, and control and
// other unsafe characters but the tab, become U+FFFD: a workflow command
// has no escape for them.
std::string github_data(const std::string &s);
std::string github_property(const std::string &s);

// A file name as a URI reference for SARIF's artifactLocation: relative
// names stay relative, with '/' between folders (and '\' turned into '/'
// where windows is set), absolute ones become file: URIs as RFC 8089
// gives them; every byte outside the URI's unreserved characters and '/'
// is percent-encoded, so the name's bytes come back exactly from decoding
// it. With windows, a drive's letter is upper-case ("file:///C:/x"), a
// share is the URI's host ("file://server/share/x"), and the forms
// \\?\C:\x, \\.\C:\x and \\?\UNC\server\share\x name what they stand for. A name that rests on a
// working folder ("d:x.exe", "c:..\\x.exe") is made full before
// (report_name).
std::string uri_reference(const std::string &name, bool windows);

#endif
