#!/usr/bin/env python3
"""Reads vellox's output in one form (argv[1]: text, json, sarif or github)
from standard input and prints one JSON array a finding or error:
[file as hex, member as hex, level, rule, message], recovering each name
exactly as the man page says a script does. Fails on a line that is no
record of its form."""
import codecs
import json
import re
import sys
import urllib.parse

TEXT = re.compile(
    r'^(?P<file>"(?:[^"\\]|\\.)*"|(?:[^"()]|\([^"()]*\))*?[^"()])'
    r'(?:\((?P<member>"(?:[^"\\]|\\.)*"|[^"()]+?)\))?'
    r': (?P<level>ERROR|WARNING|NOTE): (?P<text>.*) \[(?P<rule>[a-z0-9-]+)\]$')
GITHUB = re.compile(r'^::(?P<cmd>error|warning|notice) (?P<props>[^:]*)::(?P<msg>.*)$')


def name(field):
    if field is None:
        return b''
    if field.startswith('"'):
        return codecs.escape_decode(field[1:-1].encode())[0]
    return field.encode()


def unescape_github(s, prop):
    s = s.replace('%0D', '\r').replace('%0A', '\n')
    if prop:
        s = s.replace('%3A', ':').replace('%2C', ',')
    return s.replace('%25', '%')


def lines_of(data):
    # A Windows build ends its lines with CR LF.
    return [l[:-1] if l.endswith('\r') else l for l in data.decode().split('\n')[:-1]]


def records(form, data):
    if form == 'text':
        for line in lines_of(data):
            m = TEXT.match(line)
            if not m:
                sys.exit('not a text line: %r' % line)
            yield [name(m['file']).hex(), name(m['member']).hex(), m['level'].lower(),
                   m['rule'], m['text']]
    elif form == 'json':
        for line in lines_of(data):
            o = json.loads(line)
            f = bytes.fromhex(o['file_hex']) if 'file_hex' in o else o.get('file', '').encode()
            if o['type'] == 'finding':
                mem = bytes.fromhex(o['member_hex']) if 'member_hex' in o else \
                    o.get('member', '').encode()
                yield [f.hex(), mem.hex(), o['level'], o['rule'], o['message']]
            elif o['type'] == 'file' and not o['checked']:
                yield [f.hex(), '', 'error', o['rule'], o['error']]
    elif form == 'sarif':
        log = json.loads(data)
        run = log['runs'][0]
        for r in run['results']:
            uri = r['locations'][0]['physicalLocation']['artifactLocation']['uri'] \
                if 'locations' in r else ''
            mem = r.get('properties', {}).get('member', '')
            msg = r['message']['text']
            yield [urllib.parse.unquote_to_bytes(uri).hex(), mem.encode().hex(), r['level'],
                   r['ruleId'], msg]
        for n in run['invocations'][0]['toolExecutionNotifications']:
            uri = n['locations'][0]['physicalLocation']['artifactLocation']['uri'] \
                if 'locations' in n else ''
            rule = n.get('associatedRule', {}).get('id', 'error')
            yield [urllib.parse.unquote_to_bytes(uri).hex(), '', 'error', rule,
                   n['message']['text']]
    elif form == 'github':
        for line in lines_of(data):
            m = GITHUB.match(line)
            if not m:
                sys.exit('not a workflow command: %r' % line)
            props = dict(p.split('=', 1) for p in m['props'].split(',') if p)
            level = {'notice': 'note'}.get(m['cmd'], m['cmd'])
            rule = props['title'][len('vellox '):]
            yield [unescape_github(props.get('file', ''), True).encode().hex(), '', level, rule,
                   unescape_github(m['msg'], False)]


for rec in records(sys.argv[1], sys.stdin.buffer.read()):
    print(json.dumps(rec))
