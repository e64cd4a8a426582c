#!/usr/bin/env python3
"""The server side of the pipe-loader and study-part tests: pipe objects by their load token
and the "studypart" servlet's load, save, hide and delete, with one-shot fault hooks.

Usage: part_peer.py DIR. Writes DIR/port when serving, logs every request to DIR/requests.log
(one JSON object a line: method, path, query, body as hex) and stops when DIR/stop appears.
A file DIR/fault holding "500", "header", "blank" or "drop" applies to the next request and is
removed. A load of object id X answers the bytes of DIR/reply_X when that file exists; a pipe
token naming "/store/NAME" answers the bytes of DIR/nio_NAME.
"""
import json, os, struct, sys, threading, time, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = sys.argv[1]
LOCK = threading.Lock()
NEXT_ID = [100]


def directory(sizes, declared=None):
    """A directory reply: header size, count, sizes, then the objects."""
    declared = declared or sizes
    header = 8 + 4 * len(declared)
    out = struct.pack('<II', header, len(declared)) + b''.join(struct.pack('<I', s) for s in declared)
    for i, s in enumerate(sizes):
        out += bytes([(i * 31 + k) % 256 for k in range(s)])
    return out


def take_fault():
    path = os.path.join(DIR, 'fault')
    with LOCK:
        if not os.path.exists(path):
            return ''
        kind = open(path).read().strip()
        os.remove(path)
        return kind


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def record(self, body):
        parsed = urllib.parse.urlsplit(self.path)
        with LOCK, open(os.path.join(DIR, 'requests.log'), 'a') as log:
            log.write(json.dumps({'method': self.command, 'path': parsed.path,
                                  'query': parsed.query, 'body': body.hex()}) + '\n')

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.handle_any(b'')

    def do_POST(self):
        length = int(self.headers.get('Content-Length', '0'))
        self.handle_any(self.rfile.read(length) if length else b'')

    def handle_any(self, body):
        self.record(body)
        fault = take_fault()
        if fault == 'drop':
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if fault == '500':
            return self.reply(500, b'internal failure')
        if fault == 'blank':
            return self.reply(200, b'  \r\n ')
        if fault == 'header':
            return self.reply(200, b'', [('error_code', '17'), ('error_message', 'injected failure')])
        parsed = urllib.parse.urlsplit(self.path)
        if parsed.path.startswith('/pipe'):
            # The token follows "url=", or, for object requests, the compression parameter.
            token = urllib.parse.parse_qs(parsed.query).get('url', [''])[0]
            if not token and '&' in parsed.query:
                token = urllib.parse.unquote(parsed.query.split('&', 1)[1])
            return self.pipe(token)
        if parsed.path.startswith('/modifystudycontent'):
            return self.modify_study_content(body)
        if parsed.path.startswith('/studypart'):
            return self.study_part(dict(urllib.parse.parse_qsl(parsed.query)), body)
        self.reply(404, b'')

    def pipe(self, token):
        if '/store/' in token:
            stored = os.path.join(DIR, 'nio_' + token.rsplit('/', 1)[1].split('*')[0])
            if os.path.exists(stored):
                return self.reply(200, open(stored, 'rb').read())
            return self.reply(404, b'')
        if token.startswith('obj'):
            n = int(token[3:] or '0')
            return self.reply(200, bytes([(k * 7) % 256 for k in range(n)]))
        if token == 'dir':
            return self.reply(200, directory([10, 0, 20]))
        if token == 'baddir':
            return self.reply(200, directory([10], declared=[10, 4000]))
        if token == 'bad':
            return self.reply(500, b'no such object')
        if token in ('slow', 'stall'):
            # 40 bytes announced: the slow one trickles them all, the stalled one stops.
            self.send_response(200)
            self.send_header('Content-Length', '40')
            self.end_headers()
            for i in range(10 if token == 'slow' else 2):
                self.wfile.write(bytes([i] * 4))
                self.wfile.flush()
                time.sleep(0.15)
            if token == 'stall':
                # The rest comes late: a loader that did not time out would complete.
                time.sleep(3)
                self.wfile.write(bytes(32))
            return
        self.reply(404, b'')

    def modify_study_content(self, body):
        # Records of a 4-byte little-endian length and a Part 10 stream, each kept as a file.
        at, kept = 0, 0
        while at + 4 <= len(body):
            (n,) = struct.unpack_from('<I', body, at)
            at += 4
            if at + n > len(body):
                return self.reply(400, b'truncated record')
            with LOCK:
                NEXT_ID[0] += 1
                name = 'upload_%d.dcm' % NEXT_ID[0]
            with open(os.path.join(DIR, name), 'wb') as f:
                f.write(body[at:at + n])
            with LOCK, open(os.path.join(DIR, 'uploads.log'), 'a') as log:
                log.write(name + '\n')
            at += n
            kept += 1
        self.reply(200, ('stored %d\r\n' % kept).encode())

    def study_part(self, query, body):
        action = query.get('action', '')
        if action == 'load':
            stored = os.path.join(DIR, 'reply_' + query.get('objectid', '').replace('/', '_'))
            if os.path.exists(stored):
                return self.reply(200, open(stored, 'rb').read())
            text = ('[Base]\nOwner=Dr. J\u00f6rg\nCreationDate=03/15/2024 10:20:30\nHidden=1\n'
                    'Label=Chest\n[Extra]\nkey=value\n')
            return self.reply(200, text.encode('utf-8'))
        if action == 'save':
            with LOCK:
                NEXT_ID[0] += 1
                new_id = NEXT_ID[0]
            return self.reply(200, ('  part-%d \r\n' % new_id).encode('utf-8'))
        if action in ('hide', 'delete'):
            return self.reply(200, b'')
        self.reply(400, b'')


def main():
    server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(os.path.join(DIR, 'port.tmp'), 'w') as f:
        f.write(str(server.server_address[1]))
    os.replace(os.path.join(DIR, 'port.tmp'), os.path.join(DIR, 'port'))
    while not os.path.exists(os.path.join(DIR, 'stop')):
        time.sleep(0.1)
    server.shutdown()


if __name__ == '__main__':
    main()
